// Counters of the running server, in the Prometheus text format for the
// metrics endpoint. Every update is a relaxed atomic add: cheap enough for
// each transaction and each commit.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace authd {

// The name of a code the server answers ("authorized", "unknown_product"),
// "unknown" for any other number.
const char* result_name(int32_t code);

class Metrics {
 public:
  // The last code a connection was answered (a refusal of the request or
  // the result of the card data) and how long its transaction took.
  void outcome(int32_t code, double seconds);
  void connection_opened() { open_connections_.fetch_add(1, std::memory_order_relaxed); }
  void connection_closed() { open_connections_.fetch_sub(1, std::memory_order_relaxed); }
  void commit_batch(size_t entries);
  void store_error() { store_errors_.fetch_add(1, std::memory_order_relaxed); }
  void timeout() { timeouts_.fetch_add(1, std::memory_order_relaxed); }
  void protocol_error() { protocol_errors_.fetch_add(1, std::memory_order_relaxed); }
  void key_reload(bool ok) { (ok ? reloads_ : failed_reloads_).fetch_add(1, std::memory_order_relaxed); }
  // A reversal the card processor did not make, to be asked again.
  void void_retry() { void_retries_.fetch_add(1, std::memory_order_relaxed); }
  // The key in service under `key` ("operator", "operator_2", "encryption"),
  // by its fingerprint, so that a monitor sees it change.
  void key_in_service(const std::string& key, const std::string& fingerprint);
  void ack_timeout(int64_t seconds) { ack_timeout_seconds_.store(seconds, std::memory_order_relaxed); }
  // The rows whose charge is still open, as the void queue last found them
  // in the ledger: how many, and the time (seconds since 1970) of the
  // oldest (0: none).
  enum class OpenRows { Unacknowledged, Voiding, Pending2, Count };
  void open_rows(OpenRows kind, int64_t count, int64_t oldest_time);

  std::string prometheus() const;

  static constexpr std::array<int32_t, 16> kCodes = {1,     2,     4,     5,     20001, 20002, 20005, 20006,
                                                      20007, 30007, 30010, 40009, 40010, 40011, 40012, 50050};
  static constexpr std::array<double, 13> kLatencyBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                             0.25,  0.5,    1,     2.5,  5,     10};
  static constexpr std::array<size_t, 13> kBatchBounds = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096};

 private:
  std::array<std::atomic<uint64_t>, kCodes.size() + 1> by_code_{};  // the last one: other codes
  std::array<std::atomic<uint64_t>, kLatencyBounds.size() + 1> latency_{};  // per bucket, not cumulative
  std::atomic<uint64_t> latency_micros_{0};
  std::array<std::atomic<uint64_t>, kBatchBounds.size() + 1> batches_{};
  std::atomic<uint64_t> batch_entries_{0};
  std::atomic<int64_t> open_connections_{0};
  std::atomic<uint64_t> store_errors_{0};
  std::atomic<uint64_t> timeouts_{0};
  std::atomic<uint64_t> protocol_errors_{0};
  std::atomic<uint64_t> reloads_{0};
  std::atomic<uint64_t> failed_reloads_{0};
  std::atomic<uint64_t> void_retries_{0};
  std::atomic<int64_t> ack_timeout_seconds_{-1};  // -1: not serving
  std::array<std::atomic<int64_t>, size_t(OpenRows::Count)> open_count_{};
  std::array<std::atomic<int64_t>, size_t(OpenRows::Count)> open_oldest_{};
  std::atomic<bool> open_rows_seen_{false};
  mutable std::mutex keys_mutex_;
  std::map<std::string, std::string> keys_;  // key -> fingerprint
};

// The process's one set of counters.
Metrics& metrics();

}  // namespace authd
