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

// A body of at most this declared length is short: at the slowest pace it keeps it is done within
// 21 s, most within a second.
inline constexpr std::uint64_t kShortTransfer = 256 * 1024;

// The transfers running at once, each address holding at most its share of them. A few more places
// are kept for short transfers alone, so that a pupil's photo gets one within seconds while long
// slow uploads hold every other.
class Slots : public std::enable_shared_from_this<Slots> {
 public:
  // One transfer's place in the total and its address's share, both given back when it goes.
  class Slot {
   public:
    Slot(std::shared_ptr<Slots> slots, AddressCounts::Hold hold, bool kept_for_short)
        : slots_(std::move(slots)), hold_(std::move(hold)), kept_for_short_(kept_for_short) {}
    Slot(Slot&&) = default;
    // Gives back what this slot held before taking the other's.
    Slot& operator=(Slot&& other) noexcept {
      std::swap(slots_, other.slots_);
      std::swap(hold_, other.hold_);
      std::swap(kept_for_short_, other.kept_for_short_);
      return *this;
    }
    ~Slot();

   private:
    std::shared_ptr<Slots> slots_;
    AddressCounts::Hold hold_;
    bool kept_for_short_ = false;
  };

  Slots(unsigned total, unsigned per_address, unsigned kept_for_short = 0)
      : total_(total), per_address_(per_address), kept_for_short_(kept_for_short) {}
  // A slot when one is free and the address holds fewer than its share; else a transfer of a short
  // declared length (`declared` at most kShortTransfer) may take a place kept for short ones.
  std::optional<Slot> take(const std::string& address, std::optional<std::uint64_t> declared = std::nullopt);

 private:
  unsigned total_;
  unsigned per_address_;
  unsigned kept_for_short_;
  std::mutex mutex_;
  unsigned taken_ = 0;
  unsigned short_taken_ = 0;
  std::shared_ptr<AddressCounts> by_address_ = std::make_shared<AddressCounts>();
};

}  // namespace zv::server::transfer_slots
