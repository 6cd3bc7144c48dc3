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
