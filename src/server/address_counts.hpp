#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zv::server {

// How many of something each peer address holds (open connections, joined devices), against a
// limit per address; a hold gives its share back when it goes.
class AddressCounts : public std::enable_shared_from_this<AddressCounts> {
 public:
  class Hold {
   public:
    Hold(std::shared_ptr<AddressCounts> counts, std::string address)
        : counts_(std::move(counts)), address_(std::move(address)) {}
    Hold(Hold&&) = default;
    // Gives back what this hold held before taking the other's.
    Hold& operator=(Hold&& other) noexcept {
      std::swap(counts_, other.counts_);
      std::swap(address_, other.address_);
      return *this;
    }
    ~Hold();

   private:
    std::shared_ptr<AddressCounts> counts_;
    std::string address_;
  };
  // A hold when the address holds fewer than `limit`, else nothing.
  std::optional<Hold> take(const std::string& address, std::uint32_t limit);
  std::uint32_t held(const std::string& address);

 private:
  std::mutex mutex_;
  std::map<std::string, std::uint32_t> counts_;
};

}  // namespace zv::server
