#pragma once
// The file transfers a server runs at once, and each address's share of them, so that one
// sender's slow uploads cannot hold every slot; and the pace an upload's body must keep.
// The participant server and the relay use the same rules.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "server/address_counts.hpp"

namespace zv::server::transfer_slots {

// An upload gets this long to start; after it, it must keep up kMinRate bytes a second on average.
inline constexpr auto kPaceGrace = std::chrono::seconds(5);
// 16 KiB/s, below any phone's uplink.
inline constexpr double kMinRate = 16 * 1024;

// Whether `received` bytes after `elapsed` keep the pace, an average over the whole body since its
// grace: kMinRate, and with a declared length the rate that brings all of it within `limit`.
bool keeps_pace(std::uint64_t received, std::chrono::steady_clock::duration elapsed,
                std::optional<std::uint64_t> declared = std::nullopt,
                std::chrono::steady_clock::duration limit = std::chrono::steady_clock::duration::zero());

// The transfers running at once, each address holding at most its share of them.
class Slots : public std::enable_shared_from_this<Slots> {
 public:
  // One transfer's place in the total and its address's share, both given back when it goes.
  class Slot {
   public:
    Slot(std::shared_ptr<Slots> slots, AddressCounts::Hold hold) : slots_(std::move(slots)), hold_(std::move(hold)) {}
    Slot(Slot&&) = default;
    // Gives back what this slot held before taking the other's.
    Slot& operator=(Slot&& other) noexcept {
      std::swap(slots_, other.slots_);
      std::swap(hold_, other.hold_);
      return *this;
    }
    ~Slot();

   private:
    std::shared_ptr<Slots> slots_;
    AddressCounts::Hold hold_;
  };

  Slots(unsigned total, unsigned per_address) : total_(total), per_address_(per_address) {}
  // A slot when one is free and the address holds fewer than its share.
  std::optional<Slot> take(const std::string& address);

 private:
  unsigned total_;
  unsigned per_address_;
  std::mutex mutex_;
  unsigned taken_ = 0;
  std::shared_ptr<AddressCounts> by_address_ = std::make_shared<AddressCounts>();
};

}  // namespace zv::server::transfer_slots
