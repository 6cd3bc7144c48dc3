/*
 * Keeps uploaded files in one folder per room and counts their bytes against limits for the room's
 * pools, a participant's address and the whole store. An upload goes through reserve, then
 * temp_path for a place to write, then commit. Commit adds the stored size on top of the promise,
 * so unreserve must follow with the promised bytes whether or not the commit succeeded. One mutex
 * guards the counts and the temporary serial. Room and id are joined into paths as given, so they
 * must have passed valid_room and valid_id first.
 */
#include "file_store.hpp"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "tokens.hpp"
#include "server/crypto.hpp"

namespace zv::relay::file_store {
namespace {

// Without dots, slashes or dashes a name cannot leave its folder or pass for a temporary one.
// Spelled-out ranges keep the answer independent of the locale, unlike isalnum.
bool alnum_run(std::string_view s, std::size_t min, std::size_t max) {
  return s.size() >= min && s.size() <= max && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

bool is_temp(const std::filesystem::path& p) { return p.filename().string().starts_with(".tmp-"); }

}  // namespace

bool valid_room(std::string_view room) { return alnum_run(room, 1, 32); }
bool valid_id(std::string_view id) { return alnum_run(id, 16, 64); }

Store::Store(std::filesystem::path root, Limits limits) : root_(std::move(root)), limits_(limits) {
  std::error_code ec;
  std::filesystem::create_directories(root_, ec);
  usable_ = !ec && std::filesystem::is_directory(root_, ec);
  if (!usable_) return;
  // Leftovers of uploads cut off by a stop go; what stays is counted once, here.
  for (const auto& room : std::filesystem::directory_iterator(root_, ec))
    for (const auto& f : std::filesystem::directory_iterator(room.path(), ec)) {
      if (is_temp(f.path())) {
        std::filesystem::remove(f.path(), ec);
      } else if (f.is_regular_file(ec)) {
        const auto size = f.file_size(ec);
        // Who uploaded a file is remembered in memory only, so forget_file will find no entry for
        // this one and take its bytes from the host pool too.
        rooms_[room.path().filename().string()].host += size;
        total_ += size;
      }
    }
}

std::filesystem::path Store::path_of(const std::string& room, const std::string& id) const {
  return room_dir(room) / id;
}

std::optional<std::uint64_t> Store::size_of(const std::string& room, const std::string& id) const {
  std::error_code ec;
  const auto p = path_of(room, id);
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  const auto n = std::filesystem::file_size(p, ec);
  if (ec) return std::nullopt;
  return n;
}

void Store::add(Use& use, const Uploader& who, std::uint64_t bytes) {
  total_ += bytes;
  if (who.host()) {
    use.host += bytes;
    return;
  }
  use.participants += bytes;
  use.by_address[*who.address] += bytes;
}

// Each subtraction stops at zero: the counts are unsigned and would otherwise wrap to a huge
// value.
void Store::take(Use& use, const Uploader& who, std::uint64_t bytes) {
  total_ -= std::min(total_, bytes);
  if (who.host()) {
    use.host -= std::min(use.host, bytes);
    return;
  }
  use.participants -= std::min(use.participants, bytes);
  const auto it = use.by_address.find(*who.address);
  if (it == use.by_address.end()) return;
  it->second -= std::min(it->second, bytes);
  if (it->second == 0) use.by_address.erase(it);
}

// A file without a participant entry is taken from the host at `size`; a participant's file is
// taken at the size commit recorded.
void Store::forget_file(Use& use, const std::string& id, std::uint64_t size) {
  const auto it = use.participant_files.find(id);
  if (it == use.participant_files.end()) return take(use, Uploader{}, size);
  take(use, Uploader{it->second.first}, it->second.second);
  use.participant_files.erase(it);
}

bool Store::reserve(const std::string& room, const Uploader& who, std::uint64_t replaced, std::uint64_t bytes) {
  const std::lock_guard lock(mutex_);
  auto& use = rooms_[room];
  // A host's replacement gives its old bytes back when it is stored; until then both count.
  const auto pool = who.host() ? use.host : use.participants;
  // With a 2048 MiB room, 2040 in use, 20 replaced and 25 new, 2040 - 20 + 25 = 2045 passes,
  // though the pool's count stands at 2065 right after the promise.
  if (pool - std::min(replaced, pool) + bytes > limits_.room) return false;
  if (!who.host()) {
    const auto it = use.by_address.find(*who.address);
    // By default the share is 512 MiB: an address at 500 may add 12 but not 13. Replaced bytes
    // earn no credit here.
    if ((it == use.by_address.end() ? 0 : it->second) + bytes > limits_.uploader_share()) return false;
  }
  if (total_ + bytes > limits_.store) return false;
  add(use, who, bytes);
  return true;
}

void Store::unreserve(const std::string& room, const Uploader& who, std::uint64_t bytes) {
  const std::lock_guard lock(mutex_);
  const auto it = rooms_.find(room);
  if (it != rooms_.end()) take(it->second, who, bytes);
}

std::optional<std::filesystem::path> Store::temp_path(const std::string& room) {
  std::error_code ec;
  std::filesystem::create_directories(room_dir(room), ec);
  if (ec) return std::nullopt;
  std::uint64_t serial = 0;
  {
    const std::lock_guard lock(mutex_);
    serial = ++temp_counter_;
  }
  // In the room's own folder the file shares a filesystem with its target, which both link and
  // rename need.
  return room_dir(room) / (".tmp-" + std::to_string(serial) + "-" + tokens::hex(server::crypto::random_bytes(6)));
}

Commit Store::commit(const std::string& room, const std::string& id, const std::filesystem::path& tmp, bool replace,
                     const Uploader& who) {
  std::error_code ec;
  const auto target = path_of(room, id);
  const auto new_size = std::filesystem::file_size(tmp, ec);
  if (ec) return Commit::Failed;
  const std::lock_guard lock(mutex_);
  auto& use = rooms_[room];
  // Measured before the rename, after which the name leads to the new file.
  const auto old_size = size_of(room, id);
  if (replace) {
    std::filesystem::rename(tmp, target, ec);
    if (ec) {
      std::filesystem::remove(tmp, ec);
      return Commit::Failed;
    }
    // The old bytes go back to whoever stored them, who may differ from `who`.
    if (old_size) forget_file(use, id, *old_size);
  } else {
    // link() refuses an existing name atomically, so two creators of one id cannot both win.
    const int rc = ::link(tmp.c_str(), target.c_str());
    // Saved at once, as the removal below may overwrite errno. After a successful link the data
    // has two names, so dropping the temporary one leaves the target whole.
    const int err = errno;
    std::filesystem::remove(tmp, ec);
    if (rc != 0) return err == EEXIST ? Commit::Exists : Commit::Failed;
  }
  add(use, who, new_size);
  if (!who.host()) use.participant_files[id] = {*who.address, new_size};
  return Commit::Stored;
}

bool Store::remove(const std::string& room, const std::string& id) {
  const std::lock_guard lock(mutex_);
  const auto size = size_of(room, id);
  if (!size) return false;
  std::error_code ec;
  if (!std::filesystem::remove(path_of(room, id), ec)) return false;
  forget_file(rooms_[room], id, *size);
  return true;
}

void Store::remove_room(const std::string& room) {
  const std::lock_guard lock(mutex_);
  std::error_code ec;
  std::filesystem::remove_all(room_dir(room), ec);
  if (const auto it = rooms_.find(room); it != rooms_.end()) {
    // Uploads still running keep their promises in the total until they give them back.
    total_ -= std::min(total_, it->second.host + it->second.participants);
    rooms_.erase(it);
  }
}

}  // namespace zv::relay::file_store
