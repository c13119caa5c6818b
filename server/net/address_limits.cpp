/*
 * Reduces client addresses to fixed-size keys and uses them in two mutex-guarded tables, one
 * counting open connections and one holding token buckets. The bucket table is paired with a
 * recency list, and both must change together.
 */
#include "net/address_limits.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace authd {

AddressKey::AddressKey(const asio::ip::address& address) {
  if (address.is_v6() && !address.to_v6().is_v4_mapped()) {
    auto b = address.to_v6().to_bytes();
    // The tag keeps the two families apart, and unused bytes stay zero, so comparing and hashing
    // all nine is sound.
    bytes_[0] = 6;
    std::memcpy(&bytes_[1], b.data(), 8);
    return;
  }
  auto v4 = address.is_v4() ? address.to_v4() : asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  auto b = v4.to_bytes();
  bytes_[0] = 4;
  std::memcpy(&bytes_[1], b.data(), 4);
}

size_t AddressKey::hash() const {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
}

bool ConnectionsPerAddress::open(const AddressKey& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t& n = open_[key];
  if (n >= limit_) {
    // The lookup above inserts a zero count for a new key; with a limit of 0 it must be removed
    // again.
    if (n == 0) open_.erase(key);
    return false;
  }
  ++n;
  return true;
}

// Call once per successful open; an extra call would take away another connection's count.
void ConnectionsPerAddress::close(const AddressKey& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = open_.find(key);
  if (it == open_.end()) return;
  if (--it->second == 0) open_.erase(it);
}

size_t ConnectionsPerAddress::addresses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_.size();
}

RequestRateLimiter::RequestRateLimiter(double rate, double burst, size_t capacity)
    : rate_(rate), burst_(std::max(1.0, burst)), capacity_(std::max<size_t>(1, capacity)) {}

bool RequestRateLimiter::allow(const AddressKey& key, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    if (buckets_.size() >= capacity_) {
      // Erase from the map first, while the list still holds the key; a capacity of at least 1
      // ensures the list is not empty here.
      buckets_.erase(recent_.back());
      recent_.pop_back();
    }
    recent_.push_front(key);
    it = buckets_.emplace(key, Bucket{burst_, now, recent_.begin()}).first;
  } else {
    Bucket& b = it->second;
    double elapsed = std::chrono::duration<double>(now - b.updated).count();
    if (elapsed > 0) {
      // With rate 2 and burst 5, 1 token becomes 4 after 1.5 seconds and stops at 5 after 2.
      b.tokens = std::min(burst_, b.tokens + elapsed * rate_);
      b.updated = now;
    }
    // Splicing moves the node without invalidating b.age; refused requests count as recent too.
    recent_.splice(recent_.begin(), recent_, b.age);
  }
  Bucket& b = it->second;
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

size_t RequestRateLimiter::addresses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buckets_.size();
}

}  // namespace authd
