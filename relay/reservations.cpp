/*
 * Keeps the rooms' bindings to host tokens in memory and mirrors each change to disk through a
 * queue and one writer thread. Claims, departures and endings change the map and then call note,
 * which queues a journal line or, when the journal is long, a copy of the whole book. The writer
 * works on those queued copies and never touches the map, so the queue's mutex does not protect
 * the map: callers must serialise their calls themselves. At the start the state file is loaded
 * first and the journal replayed over it.
 */
#include "reservations.hpp"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "common/json/strict.hpp"
#include "tokens.hpp"

namespace zv::relay::reservations {

// Clamps before narrowing, so a value too large for int ends at 366 instead of being cut to some
// other number.
int clamp_days(long long days) {
  if (days < kMinDays) return kMinDays;
  if (days > kMaxDays) return kMaxDays;
  return static_cast<int>(days);
}

namespace {

nlohmann::json binding_json(const Binding& b) {
  return {{"token", b.token_digest}, {"days", b.reserve_days}, {"left_at", b.left_at}, {"connected", b.host_connected}};
}

// "connected" may be absent, since binding_from falls back to false. The other fields must pass
// here first, because get throws on a wrong type.
bool binding_valid(const nlohmann::json& v) {
  return v.is_object() && v.contains("token") && v["token"].is_string() && v.contains("days") &&
         v["days"].is_number_integer() && v.contains("left_at") && v["left_at"].is_number_integer();
}

Binding binding_from(const nlohmann::json& v, std::int64_t now) {
  Binding b;
  b.token_digest = v["token"].get<std::string>();
  b.reserve_days = clamp_days(v["days"].get<long long>());
  // A host that was connected when the relay stopped left at the stop; the restart is the
  // closest known moment.
  b.host_connected = false;
  b.left_at = v.value("connected", false) ? now : v["left_at"].get<std::int64_t>();
  return b;
}

}  // namespace

Book::Book(std::filesystem::path state_file, std::int64_t now) : state_file_(std::move(state_file)) {
  load(now);
  replay_journal(now);
  // Started last, so that both files are read before anything can write them.
  writer_ = std::thread([this] { write_loop(); });
}

Book::~Book() {
  {
    const std::lock_guard lock(queue_mutex_);
    // Set under the lock so that the writer cannot miss it between testing its condition and going
    // to sleep.
    stopping_ = true;
  }
  queue_changed_.notify_all();
  writer_.join();
}

void Book::queue(Write write) {
  {
    const std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(write));
  }
  queue_changed_.notify_all();
}

void Book::wait_written() {
  std::unique_lock lock(queue_mutex_);
  // The write in progress has already left the queue, so an empty queue alone would not mean it is
  // on disk.
  queue_changed_.wait(lock, [&] { return queue_.empty() && !writing_; });
}

void Book::write_loop() {
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    queue_changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // An empty queue here means stopping_ woke the loop; writes still queued at a stop are
    // therefore finished first.
    if (queue_.empty()) return;
    auto write = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    // File work runs unlocked, so that queue() does not have to wait for a slow disk.
    lock.unlock();
    if (write.book)
      fold(*write.book);
    else
      append(write.line);
    lock.lock();
    writing_ = false;
    queue_changed_.notify_all();
  }
}

bool Book::expired(const Binding& b, std::int64_t now) const {
  // Left at 1000 with 2 days, a binding holds through 173799 and is expired at 1000 + 172800 =
  // 173800. A connected host's binding does not expire.
  return !b.host_connected && now >= b.left_at + static_cast<std::int64_t>(b.reserve_days) * 86400;
}

Claim Book::claim(const std::string& room, const std::string& token_digest, int reserve_days, std::int64_t now) {
  auto it = rooms_.find(room);
  // An expired binding is overwritten here even if expire has not run yet; the same token renews
  // its own.
  if (it != rooms_.end() && !expired(it->second, now) && !tokens::same_digest(it->second.token_digest, token_digest))
    return Claim::Taken;
  Binding& b = rooms_[room];
  b.token_digest = token_digest;
  b.reserve_days = clamp_days(reserve_days);
  b.host_connected = true;
  b.left_at = now;
  note(room);
  return Claim::Granted;
}

bool Book::held_by(const std::string& room, const std::string& token_digest) const {
  const auto* b = find(room);
  return b && tokens::same_digest(b->token_digest, token_digest);
}

void Book::host_left(const std::string& room, std::int64_t now) {
  auto it = rooms_.find(room);
  if (it == rooms_.end()) return;
  it->second.host_connected = false;
  it->second.left_at = now;
  note(room);
}

void Book::release(const std::string& room) {
  // With the binding already erased, note writes the line that marks its end.
  if (rooms_.erase(room) > 0) note(room);
}

std::vector<std::string> Book::expire(std::int64_t now) {
  std::vector<std::string> gone;
  for (auto it = rooms_.begin(); it != rooms_.end();) {
    if (expired(it->second, now)) {
      gone.push_back(it->first);
      it = rooms_.erase(it);
    } else {
      ++it;
    }
  }
  // Noted after the loop, so a fold set off by one of these rooms copies a book that lacks them
  // all.
  for (const auto& room : gone) note(room);
  return gone;
}

void Book::all_hosts_left(std::int64_t now) {
  for (auto& [room, b] : rooms_)
    if (b.host_connected) {
      b.host_connected = false;
      b.left_at = now;
    }
  // One copy of the book replaces a journal line for each host.
  save();
  wait_written();
}

const Binding* Book::find(const std::string& room) const {
  const auto it = rooms_.find(room);
  return it == rooms_.end() ? nullptr : &it->second;
}

void Book::load(std::int64_t now) {
  std::ifstream in(state_file_, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  const auto parsed = common::json::parse(text.str());
  // Keeps the damaged file under another name and also drops the rooms read before the damage was
  // found, so no half-read book remains.
  const auto set_aside = [&](const std::string& why) {
    std::cerr << "relay: state file unusable (" << why << "), starting without reservations" << std::endl;
    std::error_code ec;
    std::filesystem::rename(state_file_, state_file_.string() + ".bad", ec);
    rooms_.clear();
  };
  if (!parsed || !parsed->is_object() || !parsed->contains("rooms") || !(*parsed)["rooms"].is_object())
    return set_aside(parsed ? "unexpected shape" : parsed.error().description);
  for (const auto& [room, v] : (*parsed)["rooms"].items()) {
    if (!binding_valid(v)) return set_aside("room " + room);
    rooms_[room] = binding_from(v, now);
  }
}

// Lines of the journal: {"room": R, "binding": {...}} or {"room": R} for a binding that ended. A
// line cut off by a stop is the last one and is skipped.
void Book::replay_journal(std::int64_t now) {
  std::ifstream in(journal_file(), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    // Unreadable lines count too, as they also make the journal longer.
    ++journal_lines_;
    const auto parsed = common::json::parse(line);
    if (!parsed || !parsed->is_object() || !parsed->contains("room") || !(*parsed)["room"].is_string()) continue;
    const auto room = (*parsed)["room"].get<std::string>();
    const auto binding = parsed->find("binding");
    if (binding == parsed->end()) {
      rooms_.erase(room);
    } else if (binding_valid(*binding)) {
      rooms_[room] = binding_from(*binding, now);
    }
  }
}

void Book::note(const std::string& room) {
  // A book of 10 rooms is folded after 1024 lines, one of 200000 after 200000, so the cost of a
  // fold is spread over at least as many changes as it has rooms. The copy already contains this
  // change and needs no line of its own.
  if (journal_lines_ >= std::max<std::size_t>(1024, rooms_.size())) return save();
  nlohmann::json line = {{"room", room}};
  if (const auto it = rooms_.find(room); it != rooms_.end()) line["binding"] = binding_json(it->second);
  ++journal_lines_;
  queue({common::json::dump(line), std::nullopt});
}

// The copy is taken under the caller's lock; the writer turns it into text.
void Book::save() {
  // Lines noted from now on are queued behind the copy and so land in the journal that follows the
  // fold.
  journal_lines_ = 0;
  queue({{}, rooms_});
}

void Book::append(const std::string& line) {
  // Opened anew for each line, because a fold may have removed the journal; append mode creates it
  // again.
  std::ofstream out(journal_file(), std::ios::binary | std::ios::app);
  out << line << '\n';
  out.flush();
  if (!out) {
    // Reported on the first failure only, until a write succeeds again.
    if (persisted_) std::cerr << "relay: cannot write the state journal " << journal_file().string() << std::endl;
    persisted_ = false;
    return;
  }
  persisted_ = true;
}

// A failed fold keeps the journal: the old file and the journal still hold every change.
void Book::fold(const std::map<std::string, Binding>& book) {
  nlohmann::json rooms = nlohmann::json::object();
  for (const auto& [room, b] : book) rooms[room] = binding_json(b);
  const nlohmann::json state = {{"rooms", rooms}};
  // Written beside the state file and then renamed over it, so a stop midway leaves the old file
  // complete.
  const auto tmp = std::filesystem::path(state_file_.string() + ".neu");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << common::json::dump(state);
    out.flush();
    if (!out) {
      if (persisted_) std::cerr << "relay: cannot write the state file " << tmp.string() << std::endl;
      persisted_ = false;
      return;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, state_file_, ec);
  if (ec && persisted_) std::cerr << "relay: cannot replace the state file: " << ec.message() << std::endl;
  // Settled before the removal reuses ec: a journal that cannot be deleted does not count as a
  // failed write.
  persisted_ = !ec;
  // The file holds every change queued before this one: the journal starts afresh.
  if (!ec) std::filesystem::remove(journal_file(), ec);
}

}  // namespace zv::relay::reservations
