/*
 * Judges sealed payloads by the stamp in their nonce and remembers the accepted ones, so that a
 * repeat is refused. `admit` first drops expired buckets, then checks the time, looks for a copy,
 * applies the ceiling and the source's share, and only then records. The bucket, the share and the
 * total grow together under one mutex, and `forget_before` takes the same amounts back.
 * `SeenNonces` remembers by count instead, in two generations of marks, and never looks at the
 * clock. `for_session` hands out both memories for a key.
 */
#include "server/replay_window.hpp"

#include <algorithm>
#include <deque>
#include <utility>

namespace zv::server::replay_window {
namespace {

constexpr std::uint64_t kRandomBits = 48;
constexpr std::uint64_t kRandomMask = (std::uint64_t{1} << kRandomBits) - 1;
// A stamp's place in its bucket (plus one, so no entry is 0) sits above the random bits.
constexpr std::uint64_t kWidestBucketMs = (std::uint64_t{1} << (64 - kRandomBits)) - 2;
// Must be a power of two: `Bucket::insert` only doubles it, and the probing masks with size - 1.
constexpr std::size_t kFirstSlots = 16;

std::uint64_t ms_of(std::chrono::milliseconds d) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0));
}

// The mask works as a modulo only for a power-of-two `size`: with 16 slots it keeps four bits,
// giving 0 to 15.
std::size_t slot_of(std::uint64_t entry, std::size_t size) {
  return static_cast<std::size_t>((entry * 0x9E3779B97F4A7C15ull) >> 32) & (size - 1);
}

}  // namespace

ReplayWindow::ReplayWindow(std::uint64_t began_ms, Rule rule) : rule_(rule) {
  // Clamped to 1 to 65534 ms: a width of zero would divide by zero in `admit`, and too wide a
  // bucket would push a stamp's place out of the 16 bits above the random ones.
  rule_.bucket = std::chrono::milliseconds(std::clamp<std::uint64_t>(ms_of(rule_.bucket), 1, kWidestBucketMs));
  const auto margin = ms_of(rule_.margin);
  floor_ms_ = began_ms > margin ? began_ms - margin : 0;
}

bool ReplayWindow::Bucket::insert(std::uint64_t entry) {
  if (slots.empty()) slots.assign(kFirstSlots, 0);
  for (std::size_t i = slot_of(entry, slots.size());; i = (i + 1) & (slots.size() - 1)) {
    if (slots[i] == entry) return false;
    if (slots[i] == 0) break;
  }
  // At most three quarters full: a miss still ends at a free slot within a few steps.
  if ((used + 1) * 4 > slots.size() * 3) {
    // With 16 slots the thirteenth entry doubles the table (13 * 4 > 48). Every entry is placed
    // anew, since its slot depends on the size.
    std::vector<std::uint64_t> wider(slots.size() * 2, 0);
    for (const auto e : slots)
      if (e != 0) {
        std::size_t i = slot_of(e, wider.size());
        while (wider[i] != 0) i = (i + 1) & (wider.size() - 1);
        wider[i] = e;
      }
    slots = std::move(wider);
  }
  // Probed again from the start, because the free slot found above is stale once the table has
  // grown.
  std::size_t i = slot_of(entry, slots.size());
  while (slots[i] != 0) i = (i + 1) & (slots.size() - 1);
  slots[i] = entry;
  ++used;
  return true;
}

// The caller holds `mutex_`. With a width of 1000 and an edge of 5000, bucket 4 (4000 to 4999)
// goes and bucket 5 stays.
void ReplayWindow::forget_before(std::uint64_t edge_ms) {
  const auto width = ms_of(rule_.bucket);
  // A bucket whose last stamp lies below the edge can match no stamp the window still takes.
  while (!buckets_.empty() && (buckets_.begin()->first + 1) * width <= edge_ms) {
    count_ -= buckets_.begin()->second.used;
    for (const auto& [number, entries] : buckets_.begin()->second.by_source) {
      const auto name = names_.find(number);
      if (name == names_.end()) continue;
      const auto share = shares_.find(name->second);
      if (share != shares_.end()) {
        // A source whose last entry goes loses its share and its name too, so `share_of` divides
        // only among sources that still hold something.
        share->second.held -= std::min(share->second.held, std::size_t{entries});
        if (share->second.held > 0) continue;
        shares_.erase(share);
      }
      names_.erase(name);
    }
    forgotten_below_ms_ = std::max(forgotten_below_ms_, (buckets_.begin()->first + 1) * width);
    buckets_.erase(buckets_.begin());
  }
}

void ReplayWindow::tidy(std::uint64_t now_ms) {
  const auto window = ms_of(rule_.window);
  const std::lock_guard lock(mutex_);
  forget_before(now_ms > window ? now_ms - window : 0);
}

Verdict ReplayWindow::admit(const crypto::NonceStamp& stamp, std::uint64_t now_ms, Source source) {
  const auto window = ms_of(rule_.window);
  const std::lock_guard lock(mutex_);
  const auto edge = now_ms > window ? now_ms - window : 0;
  forget_before(edge);
  // A clock set back never reopens stamps whose memory is gone.
  const auto lowest = std::max({edge, floor_ms_, forgotten_below_ms_});
  // Both ends are included: at 300000 with a window of 120000, stamps from 180000 to 420000 pass,
  // unless `lowest` was raised by one of the other two bounds.
  if (stamp.ms < lowest || stamp.ms > now_ms + window) return Verdict::Untimely;
  const auto width = ms_of(rule_.bucket);
  // At a width of 1000, stamp 12345 falls in bucket 12 at place 345, stored as 346 above the
  // random bits.
  const auto entry = ((stamp.ms % width + 1) << kRandomBits) | (stamp.random & kRandomMask);
  auto found = buckets_.find(stamp.ms / width);
  if (found != buckets_.end()) {
    const auto& slots = found->second.slots;
    for (std::size_t i = slot_of(entry, slots.size()); slots[i] != 0; i = (i + 1) & (slots.size() - 1))
      if (slots[i] == entry) return Verdict::Copy;
  }
  // Comes after the search, so a repeat is still reported as Copy when the memory is full.
  if (count_ >= rule_.ceiling) return Verdict::Full;
  auto share = shares_.find(source.id);
  if ((share == shares_.end() ? 0 : share->second.held) >= share_of(source)) return Verdict::OverShare;
  if (share == shares_.end()) {
    // Buckets count by this number rather than by the id's text; it is not handed out twice.
    share = shares_.emplace(std::string(source.id), Share{next_number_++, 0}).first;
    names_.emplace(share->second.number, share->first);
  }
  if (found == buckets_.end()) found = buckets_.emplace(stamp.ms / width, Bucket{}).first;
  // The result can be ignored: the search above has ruled out a duplicate under the same lock.
  found->second.insert(entry);
  ++found->second.by_source[share->second.number];
  ++share->second.held;
  ++count_;
  return Verdict::Fresh;
}

std::size_t ReplayWindow::share_of(const Source& source) const {
  if (source.newcomer) return rule_.newcomer_share;
  // The sources with something remembered, this one counted once.
  const auto sources = shares_.size() + (shares_.contains(source.id) ? 0 : 1);
  // With the default ceiling four sources get 524288 / 4 = 131072 each; from 512 sources on the
  // floor of 1024 holds. `sources` is at least 1, so the division is defined.
  return std::max(rule_.share_floor, rule_.ceiling / 2 / sources);
}

std::size_t ReplayWindow::remembered_of(std::string_view source) const {
  const std::lock_guard lock(mutex_);
  const auto share = shares_.find(source);
  return share == shares_.end() ? 0 : share->second.held;
}

std::size_t ReplayWindow::remembered() const {
  const std::lock_guard lock(mutex_);
  return count_;
}

std::size_t ReplayWindow::bytes() const {
  const std::lock_guard lock(mutex_);
  std::size_t total = sizeof(*this);
  // A map node holds its key, the bucket and about four words of its own.
  for (const auto& [key, bucket] : buckets_)
    total += sizeof(key) + sizeof(bucket) + 4 * sizeof(void*) + bucket.slots.capacity() * sizeof(std::uint64_t) +
             bucket.by_source.size() * (2 * sizeof(std::uint64_t) + 2 * sizeof(void*));
  // Each source's share and its name, twice, with a node's own words.
  // sizeof(name): the string object's own bytes in the node, beside the characters it holds.
  for (const auto& [name, share] : shares_)
    total +=
        2 * (name.capacity() + sizeof(name) + sizeof(share) + 4 * sizeof(void*));  // NOLINT(bugprone-sizeof-container)
  return total;
}

// Open addressing over random marks: the mark itself is its hash; 0 marks a free slot.
bool SeenNonces::Table::contains(std::uint64_t mark) const {
  if (slots.empty()) return false;
  // Ends at a free slot because `first_time` stops filling a table at half its slots.
  for (std::size_t i = mark % slots.size();; i = (i + 1) % slots.size()) {
    if (slots[i] == mark) return true;
    if (slots[i] == 0) return false;
  }
}

void SeenNonces::Table::insert(std::uint64_t mark, std::size_t size) {
  if (slots.empty()) slots.assign(size, 0);
  std::size_t i = mark % slots.size();
  while (slots[i] != 0) i = (i + 1) % slots.size();
  slots[i] = mark;
  ++used;
}

bool SeenNonces::first_time(std::uint64_t mark) {
  // 0 means a free slot, so mark 0 shares the entry of mark 1.
  if (mark == 0) mark = 1;
  const std::lock_guard lock(mutex_);
  if (current_.contains(mark) || previous_.contains(mark)) return false;
  // With 262144 slots a generation takes 131072 marks, then becomes the previous one, and the one
  // before it is dropped whole.
  if (current_.used >= slots_ / 2) {
    previous_ = std::move(current_);
    current_ = Table{};
  }
  current_.insert(mark, slots_);
  return true;
}

std::size_t SeenNonces::bytes() const {
  const std::lock_guard lock(mutex_);
  return (current_.slots.capacity() + previous_.slots.capacity()) * sizeof(std::uint64_t);
}

std::uint64_t SeenNonces::mark_of(const crypto::NonceStamp& stamp) {
  return (stamp.ms << 16) | ((stamp.random >> 32) & 0xFFFF);
}

SessionMemory for_session(const crypto::SessionKey& key, std::uint64_t now_ms) {
  static std::mutex mutex;
  static std::deque<std::pair<crypto::SessionKey::Bytes, SessionMemory>> kept;
  const std::lock_guard lock(mutex);
  for (const auto& [bytes, memory] : kept)
    if (bytes == key.bytes()) return memory;
  // The memory created first goes first, however recently it was used. Holders of its shared
  // pointers keep it, but a later call with that key begins an empty one at its own `now_ms`.
  if (kept.size() >= kSessionMemoriesKept) kept.pop_front();
  kept.emplace_back(key.bytes(), SessionMemory{std::make_shared<ReplayWindow>(now_ms), std::make_shared<SeenNonces>()});
  return kept.back().second;
}

}  // namespace zv::server::replay_window
