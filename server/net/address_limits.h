// Limits per client address: how many connections one address may hold at
// once, and how fast it may ask for transactions. Both tables are bounded,
// so a client with many addresses cannot make them grow without end.
#pragma once

#include <asio/ip/address.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

namespace authd {

// The part of an address that one client controls: all of an IPv4 address
// (also when mapped into IPv6), the /64 prefix of an IPv6 address, since a
// single host is commonly given a whole /64.
class AddressKey {
 public:
  AddressKey() = default;
  explicit AddressKey(const asio::ip::address& address);
  bool operator==(const AddressKey& o) const { return bytes_ == o.bytes_; }
  size_t hash() const;

 private:
  std::array<uint8_t, 9> bytes_{};  // family tag, then 4 or 8 bytes
};

struct AddressKeyHash {
  size_t operator()(const AddressKey& k) const { return k.hash(); }
};

// Open connections per address. An entry lives only while its address has
// a connection open, so the table never holds more entries than there are
// open connections.
class ConnectionsPerAddress {
 public:
  explicit ConnectionsPerAddress(size_t limit) : limit_(limit) {}
  // Counts one more connection of `key`; false (and nothing counted) when
  // the address already holds the limit.
  bool open(const AddressKey& key);
  void close(const AddressKey& key);
  size_t addresses() const;

 private:
  size_t limit_;
  mutable std::mutex mutex_;
  std::unordered_map<AddressKey, size_t, AddressKeyHash> open_;
};

// A token bucket per address: `burst` requests at once, refilled at `rate`
// per second. At most `capacity` addresses are tracked; beyond that the one
// heard from least recently is forgotten (it comes back with a full bucket,
// which costs an attacker with that many addresses nothing it did not have).
class RequestRateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  RequestRateLimiter(double rate, double burst, size_t capacity = 16384);
  // Takes one token of `key`; false when its bucket is empty.
  bool allow(const AddressKey& key, Clock::time_point now = Clock::now());
  size_t addresses() const;

 private:
  struct Bucket {
    double tokens;
    Clock::time_point updated;
    std::list<AddressKey>::iterator age;  // position in recent_
  };
  double rate_, burst_;
  size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<AddressKey, Bucket, AddressKeyHash> buckets_;
  std::list<AddressKey> recent_;  // most recently heard from first
};

}  // namespace authd
