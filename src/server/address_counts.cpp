/*
 * Keeps one count per address under a mutex: take raises it below the limit, and the returned
 * hold's destructor lowers it, erasing entries that reach zero.
 */
#include "server/address_counts.hpp"

namespace zv::server {

AddressCounts::Hold::~Hold() {
  // A moved-from hold has no counts_ and gives nothing back.
  if (!counts_) return;
  const std::lock_guard lock(counts_->mutex_);
  const auto it = counts_->counts_.find(address_);
  if (it != counts_->counts_.end() && --it->second == 0) counts_->counts_.erase(it);
}

std::optional<AddressCounts::Hold> AddressCounts::take(const std::string& address, std::uint32_t limit) {
  {
    const std::lock_guard lock(mutex_);
    auto& held = counts_[address];
    if (held >= limit) {
      // Happens only with a limit of 0: the lookup above has just created this entry.
      if (held == 0) counts_.erase(address);
      return std::nullopt;
    }
    ++held;
  }
  return Hold(shared_from_this(), address);
}

std::uint32_t AddressCounts::held(const std::string& address) {
  const std::lock_guard lock(mutex_);
  const auto it = counts_.find(address);
  return it == counts_.end() ? 0 : it->second;
}

}  // namespace zv::server
