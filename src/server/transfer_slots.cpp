#include "server/transfer_slots.hpp"

namespace zv::server::transfer_slots {

bool keeps_pace(std::uint64_t received, std::chrono::steady_clock::duration elapsed) {
  if (elapsed <= kPaceGrace) return true;
  const auto owed = std::chrono::duration<double>(elapsed - kPaceGrace).count() * kMinRate;
  return static_cast<double>(received) >= owed;
}

Slots::Slot::~Slot() {
  if (!slots_) return;
  const std::lock_guard lock(slots_->mutex_);
  --slots_->taken_;
}

std::optional<Slots::Slot> Slots::take(const std::string& address) {
  const std::lock_guard lock(mutex_);
  if (taken_ >= total_) return std::nullopt;
  auto hold = by_address_->take(address, per_address_);
  if (!hold) return std::nullopt;
  ++taken_;
  return Slot(shared_from_this(), std::move(*hold));
}

}  // namespace zv::server::transfer_slots
