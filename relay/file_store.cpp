#include "file_store.hpp"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "tokens.hpp"
#include "server/crypto.hpp"

namespace zv::relay::file_store {
namespace {

bool alnum_run(std::string_view s, std::size_t min, std::size_t max) {
  return s.size() >= min && s.size() <= max && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

bool is_temp(const std::filesystem::path& p) { return p.filename().string().starts_with(".tmp-"); }

}  // namespace

bool valid_room(std::string_view room) { return alnum_run(room, 1, 32); }
bool valid_id(std::string_view id) { return alnum_run(id, 16, 64); }

Store::Store(std::filesystem::path root) : root_(std::move(root)) {
  std::error_code ec;
  std::filesystem::create_directories(root_, ec);
  usable_ = !ec && std::filesystem::is_directory(root_, ec);
  // Leftovers of uploads cut off by a stop.
  if (usable_)
    for (const auto& room : std::filesystem::directory_iterator(root_, ec))
      for (const auto& f : std::filesystem::directory_iterator(room.path(), ec))
        if (is_temp(f.path())) std::filesystem::remove(f.path(), ec);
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

bool Store::reserve_within(const std::string& room, std::uint64_t replaced, std::uint64_t bytes, std::uint64_t limit) {
  const std::lock_guard lock(mutex_);
  const auto held = room_bytes_locked(room);
  if (held - std::min(replaced, held) + bytes > limit) return false;
  pending_[room] += bytes;
  return true;
}

std::uint64_t Store::room_bytes_locked(const std::string& room) {
  auto it = stored_.find(room);
  if (it == stored_.end()) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(room_dir(room), ec))
      if (!is_temp(f.path()) && f.is_regular_file(ec)) total += f.file_size(ec);
    it = stored_.emplace(room, total).first;
  }
  const auto p = pending_.find(room);
  return it->second + (p == pending_.end() ? 0 : p->second);
}

void Store::unreserve(const std::string& room, std::uint64_t bytes) {
  const std::lock_guard lock(mutex_);
  auto it = pending_.find(room);
  if (it == pending_.end()) return;
  it->second -= std::min(it->second, bytes);
  if (it->second == 0) pending_.erase(it);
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
  return room_dir(room) / (".tmp-" + std::to_string(serial) + "-" + tokens::hex(server::crypto::random_bytes(6)));
}

Commit Store::commit(const std::string& room, const std::string& id, const std::filesystem::path& tmp, bool replace) {
  std::error_code ec;
  const auto target = path_of(room, id);
  const auto new_size = std::filesystem::file_size(tmp, ec);
  if (ec) return Commit::Failed;
  const std::lock_guard lock(mutex_);
  const auto old_size = size_of(room, id);
  room_bytes_locked(room);  // make sure the total is known before it changes
  if (replace) {
    std::filesystem::rename(tmp, target, ec);
    if (ec) {
      std::filesystem::remove(tmp, ec);
      return Commit::Failed;
    }
    stored_[room] += new_size;
    stored_[room] -= std::min(stored_[room], old_size.value_or(0));
    return Commit::Stored;
  }
  // link() refuses an existing name atomically, so two creators of one id cannot both win.
  const int rc = ::link(tmp.c_str(), target.c_str());
  const int err = errno;
  std::filesystem::remove(tmp, ec);
  if (rc != 0) return err == EEXIST ? Commit::Exists : Commit::Failed;
  stored_[room] += new_size;
  return Commit::Stored;
}

bool Store::remove(const std::string& room, const std::string& id) {
  const std::lock_guard lock(mutex_);
  const auto size = size_of(room, id);
  if (!size) return false;
  room_bytes_locked(room);
  std::error_code ec;
  if (!std::filesystem::remove(path_of(room, id), ec)) return false;
  stored_[room] -= std::min(stored_[room], *size);
  return true;
}

void Store::remove_room(const std::string& room) {
  const std::lock_guard lock(mutex_);
  std::error_code ec;
  std::filesystem::remove_all(room_dir(room), ec);
  stored_.erase(room);
}

}  // namespace zv::relay::file_store
