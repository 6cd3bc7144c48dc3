#include "server/transfer_slots.hpp"

#include <algorithm>

namespace zv::server::transfer_slots {

bool keeps_pace(std::uint64_t received, std::chrono::steady_clock::duration elapsed,
                std::optional<std::uint64_t> declared, std::chrono::steady_clock::duration limit) {
  if (elapsed <= kPaceGrace) return true;
  double rate = kMinRate;
  if (declared && limit > kPaceGrace)
    rate = std::max(rate, static_cast<double>(*declared) / std::chrono::duration<double>(limit - kPaceGrace).count());
  const auto owed = std::chrono::duration<double>(elapsed - kPaceGrace).count() * rate;
  return static_cast<double>(received) >= owed;
}

Slots::Slot::~Slot() {
  if (!slots_) return;
  const std::lock_guard lock(slots_->mutex_);
  --(kept_for_short_ ? slots_->short_taken_ : slots_->taken_);
}

std::optional<Slots::Slot> Slots::take(const std::string& address, std::optional<std::uint64_t> declared) {
  const std::lock_guard lock(mutex_);
  const bool short_one = declared && *declared <= kShortTransfer;
  std::optional<AddressCounts::Hold> hold;
  if (taken_ < total_) hold = by_address_->take(address, per_address_);
  if (hold) {
    ++taken_;
    return Slot(shared_from_this(), std::move(*hold), false);
  }
  // The kept places count against no address's share: a short transfer is done in seconds, and a
  // sender whose share long ones hold still sends its photo.
  if (!short_one || short_taken_ >= kept_for_short_) return std::nullopt;
  ++short_taken_;
  return Slot(shared_from_this(), AddressCounts::Hold(nullptr, address), true);
}

}  // namespace zv::server::transfer_slots
