#pragma once
// The file transfers a server runs at once, and each address's share of them, so that one
// sender's slow uploads cannot hold every slot; and the pace an upload's body must keep.
// The participant server and the relay use the same rules.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zv::server::transfer_slots {

// An upload gets this long to start; after it, it must keep up kMinRate bytes a second on average.
inline constexpr auto kPaceGrace = std::chrono::seconds(5);
// 16 KiB/s, below any phone's uplink.
inline constexpr double kMinRate = 16 * 1024;

// Whether `received` bytes after `elapsed` keep the pace.
bool keeps_pace(std::uint64_t received, std::chrono::steady_clock::duration elapsed);

class Slots : public std::enable_shared_from_this<Slots> {
 public:
  class Slot {
   public:
    explicit Slot(std::shared_ptr<Slots> slots, std::string address)
        : slots_(std::move(slots)), address_(std::move(address)) {}
    Slot(Slot&&) = default;
    // Gives back what this slot held before taking the other's.
    Slot& operator=(Slot&& other) noexcept {
      std::swap(slots_, other.slots_);
      std::swap(address_, other.address_);
      return *this;
    }
    ~Slot();

   private:
    std::shared_ptr<Slots> slots_;
    std::string address_;
  };

  Slots(unsigned total, unsigned per_address) : total_(total), per_address_(per_address) {}
  // A slot when one is free and the address holds fewer than its share.
  std::optional<Slot> take(const std::string& address);

 private:
  unsigned total_;
  unsigned per_address_;
  std::mutex mutex_;
  unsigned taken_ = 0;
  std::map<std::string, unsigned> by_address_;
};

}  // namespace zv::server::transfer_slots
