#pragma once
// The sealed files of the rooms: DATA/files/{room}/{id}. Names are checked before they touch a
// path; a file appears only complete (written to a temporary name, then linked or renamed). The
// room totals are kept under a lock: uploads of one room may run on several threads.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zv::relay::file_store {

inline constexpr std::uint64_t kFileLimit = 50ull * 1024 * 1024 + 4096;
inline constexpr std::uint64_t kRoomLimit = 2ull * 1024 * 1024 * 1024;

// Rooms: 1 to 32 ASCII letters or digits. File ids: 16 to 64 ASCII letters or digits.
bool valid_room(std::string_view room);
bool valid_id(std::string_view id);

enum class Commit { Stored, Exists, Failed };

class Store {
 public:
  explicit Store(std::filesystem::path root);
  bool usable() const { return usable_; }

  std::filesystem::path path_of(const std::string& room, const std::string& id) const;
  std::optional<std::uint64_t> size_of(const std::string& room, const std::string& id) const;

  // Promises `bytes` to an upload that replaces a file of `replaced` bytes, unless the room would
  // then hold more than `limit`; the check and the promise are one step.
  bool reserve_within(const std::string& room, std::uint64_t replaced, std::uint64_t bytes, std::uint64_t limit);
  void unreserve(const std::string& room, std::uint64_t bytes);

  // A fresh temporary path inside the room's folder (the folder is created).
  std::optional<std::filesystem::path> temp_path(const std::string& room);
  // Moves a finished temporary file into place; `replace` false refuses an existing id.
  Commit commit(const std::string& room, const std::string& id, const std::filesystem::path& tmp, bool replace);
  bool remove(const std::string& room, const std::string& id);
  void remove_room(const std::string& room);

 private:
  std::filesystem::path room_dir(const std::string& room) const { return root_ / room; }
  // Bytes stored in the room plus bytes promised to uploads in progress.
  std::uint64_t room_bytes_locked(const std::string& room);

  std::filesystem::path root_;
  bool usable_ = false;
  std::mutex mutex_;
  std::map<std::string, std::uint64_t> stored_;   // known room totals
  std::map<std::string, std::uint64_t> pending_;  // reserved by uploads in progress
  std::uint64_t temp_counter_ = 0;
};

}  // namespace zv::relay::file_store
