#pragma once
// The host's memory of participants' sealed payloads, bounded by time: a payload is taken once,
// only while its nonce's stamp lies within a window around the host's clock and not before this
// memory began. Whoever runs the relay can copy a payload; the copy is refused while the original
// is remembered, and after that by its age. A memory begun after a restart refuses what was
// sealed before it, so nothing need be kept across the restart. An older page's nonces carry no
// time: its payloads are remembered by count instead (`SeenNonces`), as before stamps existed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/crypto.hpp"

namespace zv::server::replay_window {

struct Rule {
  // How far a stamp may lie from the host's clock either way: a phone's estimate of the host's
  // clock is off by its message's travel, and a payload may wait in queues under load.
  std::chrono::milliseconds window{std::chrono::minutes(2)};
  // How long before this memory began a stamp may lie: phones' estimates run a little behind.
  std::chrono::milliseconds margin{std::chrono::seconds(5)};
  // Stamps of one bucket are forgotten together, once the whole bucket lies behind the window.
  std::chrono::milliseconds bucket{std::chrono::seconds(1)};
  // Payloads remembered at most; past it new ones are refused, never old ones forgotten early.
  std::size_t ceiling = std::size_t{1} << 20;
  // What one source (a relay connection) may have remembered at once: half the ceiling shared
  // among the sources that have something remembered, never less than this. A phone's or the
  // remote's payloads within a window are a few hundred at most.
  std::size_t share_floor = 1024;
  // A source not yet in the room (no accepted join or login) may only greet.
  std::size_t newcomer_share = 32;
};

enum class Verdict {
  Fresh,      // taken and remembered
  Copy,       // seen before
  Untimely,   // its stamp lies outside the window or before the memory began
  Full,       // the ceiling is reached: refused without being judged
  OverShare,  // its source holds its share: refused without being remembered
};

// Who sends a payload: its relay connection, and whether that connection is in the room yet.
struct Source {
  std::string_view id;
  bool newcomer = false;
};

class ReplayWindow {
 public:
  // `began_ms`: the host's clock when this memory began (milliseconds since the epoch).
  explicit ReplayWindow(std::uint64_t began_ms, Rule rule = {});

  // A source's payloads count against its share until they are forgotten, so a flooding connection
  // is refused alone and the others' payloads are still taken.
  Verdict admit(const crypto::NonceStamp& stamp, std::uint64_t now_ms, Source source = {});
  // Forgets what lies behind the window without a payload to judge: a quiet room gives its memory back.
  void tidy(std::uint64_t now_ms);

  std::size_t remembered() const;
  // What one source has remembered now.
  std::size_t remembered_of(std::string_view source) const;
  // The bytes its tables hold, for measurements.
  std::size_t bytes() const;

 private:
  // Open addressing over one bucket's stamps; 0 marks a free slot.
  struct Bucket {
    std::vector<std::uint64_t> slots;
    std::size_t used = 0;
    std::unordered_map<std::uint64_t, std::uint32_t> by_source;  // source number -> entries
    bool insert(std::uint64_t entry);                            // false when present
  };
  struct Share {
    std::uint64_t number = 0;
    std::size_t held = 0;
  };
  void forget_before(std::uint64_t edge_ms);
  std::size_t share_of(const Source& source) const;

  Rule rule_;
  std::uint64_t floor_ms_;
  std::uint64_t forgotten_below_ms_ = 0;  // stamps below it were forgotten and stay refused
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Bucket> buckets_;  // by stamp / bucket width
  std::size_t count_ = 0;
  std::map<std::string, Share, std::less<>> shares_;      // sources with something remembered
  std::unordered_map<std::uint64_t, std::string> names_;  // source number -> its id
  std::uint64_t next_number_ = 0;
};

// The memory of an older participant's page, which seals with a fully random nonce and so cannot
// be judged by its time: the marks of its payloads (the nonce's first eight bytes) accepted in this
// session. Bounded by count: two generations of a fixed table, so the most recent `slots` / 2 to
// `slots` payloads are remembered.
class SeenNonces {
 public:
  explicit SeenNonces(std::size_t slots = std::size_t{1} << 18) : slots_(slots < 4 ? 4 : slots) {}
  // True the first time a mark is offered; false for a repeat.
  bool first_time(std::uint64_t mark);
  // The mark of a stamp: the first eight bytes of its nonce.
  static std::uint64_t mark_of(const crypto::NonceStamp& stamp);
  // The bytes its tables hold.
  std::size_t bytes() const;

 private:
  struct Table {
    std::vector<std::uint64_t> slots;
    std::size_t used = 0;
    bool contains(std::uint64_t mark) const;
    void insert(std::uint64_t mark, std::size_t size);
  };
  std::size_t slots_;
  mutable std::mutex mutex_;
  Table current_, previous_;
};

struct SessionMemory {
  std::shared_ptr<ReplayWindow> window;
  std::shared_ptr<SeenNonces> older_pages;
};

// The memory of payloads of the session with this key, the same one for every run of the session
// in this process: a session suspended and resumed in one process keeps what it saw. The memories
// of the last few sessions are kept.
SessionMemory for_session(const crypto::SessionKey& key, std::uint64_t now_ms);
inline constexpr std::size_t kSessionMemoriesKept = 4;

}  // namespace zv::server::replay_window
