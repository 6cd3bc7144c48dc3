#pragma once
// The sealed files of the rooms: DATA/files/{room}/{id}. Names are checked before they touch a
// path; a file appears only complete (written to a temporary name, then linked or renamed). The
// totals are kept under a lock: uploads of one room may run on several threads. Files found at
// the start count as their host's.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zv::relay::file_store {

inline constexpr std::uint64_t kFileLimit = 50ull * 1024 * 1024 + 4096;

struct Limits {
  // A room's host and its participants each have a room's worth: the teacher's files are never
  // refused for what the students uploaded.
  std::uint64_t room = 2ull * 1024 * 1024 * 1024;
  // All files of all rooms together.
  std::uint64_t store = 64ull * 1024 * 1024 * 1024;
  // One participant address's share of its room's participant files: a quarter, so a class
  // behind one school address still has 512 MiB and one browser never fills the room.
  std::uint64_t uploader_share() const { return room / 4; }
};

// Rooms: 1 to 32 ASCII letters or digits. File ids: 16 to 64 ASCII letters or digits.
bool valid_room(std::string_view room);
bool valid_id(std::string_view id);

enum class Commit { Stored, Exists, Failed };

// Who stores a file: the room's host (no address) or a participant from an address.
struct Uploader {
  std::optional<std::string> address;
  bool host() const { return !address; }
};

class Store {
 public:
  explicit Store(std::filesystem::path root, Limits limits = {});
  bool usable() const { return usable_; }

  std::filesystem::path path_of(const std::string& room, const std::string& id) const;
  std::optional<std::uint64_t> size_of(const std::string& room, const std::string& id) const;

  // Promises `bytes` to an upload that replaces a file of `replaced` bytes, unless the uploader's
  // pool in the room (host or participants), a participant address's share or the whole store
  // would then pass its limit; the check and the promise are one step.
  bool reserve(const std::string& room, const Uploader& who, std::uint64_t replaced, std::uint64_t bytes);
  void unreserve(const std::string& room, const Uploader& who, std::uint64_t bytes);

  // A fresh temporary path inside the room's folder (the folder is created).
  std::optional<std::filesystem::path> temp_path(const std::string& room);
  // Moves a finished temporary file into place; `replace` false refuses an existing id.
  Commit commit(const std::string& room, const std::string& id, const std::filesystem::path& tmp, bool replace,
                const Uploader& who);
  bool remove(const std::string& room, const std::string& id);
  void remove_room(const std::string& room);

 private:
  // Bytes stored and promised in one room, by pool and by participant address.
  struct Use {
    std::uint64_t host = 0;
    std::uint64_t participants = 0;
    std::map<std::string, std::uint64_t> by_address;
    std::map<std::string, std::pair<std::string, std::uint64_t>> participant_files;  // id -> address, size
  };
  std::filesystem::path room_dir(const std::string& room) const { return root_ / room; }
  void add(Use& use, const Uploader& who, std::uint64_t bytes);
  void take(Use& use, const Uploader& who, std::uint64_t bytes);
  // Takes a stored file's bytes out of the count of whoever stored it.
  void forget_file(Use& use, const std::string& id, std::uint64_t size);

  std::filesystem::path root_;
  Limits limits_;
  bool usable_ = false;
  std::mutex mutex_;
  std::map<std::string, Use> rooms_;
  std::uint64_t total_ = 0;  // every room's bytes, stored and promised
  std::uint64_t temp_counter_ = 0;
};

}  // namespace zv::relay::file_store
