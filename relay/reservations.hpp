#pragma once
// Which host token a room belongs to. A binding lasts while its host is connected and for its
// reserve days after the host left; it lives in a state file so that it survives a restart. Each
// change is one line appended to a journal beside the file, so a claim costs the same in a book of
// ten rooms and of two hundred thousand; the journal is folded into the file once it holds more
// lines than the book has rooms. The files are written by a thread of the book's own, in the order
// of the changes: a fold of a large book never holds up the callers, who change the book under
// their own lock.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zv::relay::reservations {

inline constexpr int kMinDays = 1;
inline constexpr int kMaxDays = 366;

struct Binding {
  std::string token_digest;  // tokens::digest of the host token
  int reserve_days = 1;
  bool host_connected = false;
  std::int64_t left_at = 0;  // seconds since the epoch at which the host last left
};

enum class Claim {
  Granted,  // free room (new binding) or the binding's own token
  Taken,    // bound to another token
};

class Book {
 public:
  // Loads the state file when present; a damaged file is set aside and the book starts empty.
  Book(std::filesystem::path state_file, std::int64_t now);
  // Writes what is still queued.
  ~Book();
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;

  Claim claim(const std::string& room, const std::string& token_digest, int reserve_days, std::int64_t now);
  bool held_by(const std::string& room, const std::string& token_digest) const;
  void host_left(const std::string& room, std::int64_t now);
  void release(const std::string& room);
  // Removes the bindings whose reservation has run out and returns their rooms.
  std::vector<std::string> expire(std::int64_t now);
  // On shutdown every connected host counts as having left now; returns once the files hold it.
  void all_hosts_left(std::int64_t now);

  const Binding* find(const std::string& room) const;
  // Whether the last write reached the files.
  bool persisted() const { return persisted_; }
  // Returns once every change made so far has been written (or failed).
  void wait_written();

 private:
  // One line for the journal, or a copy of the whole book to fold it in.
  struct Write {
    std::string line;
    std::optional<std::map<std::string, Binding>> book;
  };

  bool expired(const Binding& b, std::int64_t now) const;
  void load(std::int64_t now);
  void replay_journal(std::int64_t now);
  // Queues the whole book, to be written in place of the file and the journal.
  void save();
  // Queues the room's binding (or its end) for the journal; folds the journal in when it is long.
  void note(const std::string& room);
  void queue(Write write);
  void write_loop();
  void append(const std::string& line);
  void fold(const std::map<std::string, Binding>& book);
  std::filesystem::path journal_file() const { return state_file_.string() + ".log"; }

  std::filesystem::path state_file_;
  std::map<std::string, Binding> rooms_;
  std::size_t journal_lines_ = 0;
  std::atomic<bool> persisted_ = true;

  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<Write> queue_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread writer_;  // last: it starts once everything above is there
};

// reserve_days as a host sent it: absent or not a number gives 1, others are clamped to 1..366.
int clamp_days(long long days);

}  // namespace zv::relay::reservations
