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
  if (auto it = slots_->by_address_.find(address_); it != slots_->by_address_.end() && --it->second == 0)
    slots_->by_address_.erase(it);
}

std::optional<Slots::Slot> Slots::take(const std::string& address) {
  {
    const std::lock_guard lock(mutex_);
    if (taken_ >= total_) return std::nullopt;
    auto& mine = by_address_[address];
    if (mine >= per_address_) return std::nullopt;
    ++taken_;
    ++mine;
  }
  return Slot(shared_from_this(), address);
}

}  // namespace zv::server::transfer_slots
