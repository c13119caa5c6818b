// The network side of cartwell-authd: one coroutine per connection on a
// fixed pool of threads, every count bounded before it is used, a deadline
// on every wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "authorize/card_processor.h"
#include "crypto/elgamal_key.h"
#include "crypto/p256_key.h"
#include "store/store.h"
#include "wire_layout.h"

namespace authd {

struct ServerConfig {
  std::string listen = "127.0.0.1";
  uint16_t port = wire::kPort;
  unsigned threads = 0;  // 0: one per core
  size_t max_connections = 1024;
  std::chrono::milliseconds timeout{30000};  // longest wait for one client message
  // From accept until the whole request has arrived: a client that has not
  // sent its request by then only holds a slot.
  std::chrono::milliseconds request_timeout{5000};
  size_t max_per_address = 32;  // open connections of one client address
  // Requests that get a transaction number, per client address: a bucket
  // of `request_burst`, refilled at `request_rate` per second.
  double request_rate = 10;
  double request_burst = 60;
  int64_t min_version = 100;
  int min_protocol = 1;  // 2: version-1 requests are refused (20006)
  // How long a version-2 result of 1 waits for its acknowledgement before
  // the authorization is voided.
  std::chrono::milliseconds ack_timeout{60000};
  // From the acknowledgement's arrival: how long its capture may take to
  // commit before the client is told 30010 and the authorization voided.
  std::chrono::milliseconds capture_timeout{10000};
  uint32_t max_request_bytes = 65536;
};

struct ServerKeys {
  ElGamalKey op;   // operator signing key (private half)
  ElGamalKey enc;  // server encryption key (private half)
  std::optional<ElGamalKey> op2;  // version 2's 2048-bit operator key, when there is one
};

class Server {
 public:
  Server(const ServerConfig& config, const ServerKeys& keys, CatalogStore& catalog,
         LedgerStore& ledger, CardProcessor& processor);
  ~Server();
  // Takes up what a previous run left unacknowledged or pending in version
  // 2, to void when due; how many rows. Throws StoreError.
  size_t recover_unacknowledged();
  // Binds (throws std::system_error when the address is unusable).
  void bind();
  // Serves until stop() or SIGTERM/SIGINT when handle_signals is set; then
  // SIGHUP calls on_hangup (on a thread of its own, one call at a time) and
  // SIGPIPE is ignored.
  void run(bool handle_signals);
  void stop();
  void on_hangup(std::function<void()> handler);
  // The next transaction uses this encryption key (checked by the caller);
  // transactions under way finish with the one they began with.
  void replace_encryption_key(const ElGamalKey& enc);
  // The key later receipts are signed with (null: none are signed).
  void replace_receipt_key(std::shared_ptr<const P256PrivateKey> key);
  // Serves the metrics and /healthz on this address (bound at once; throws
  // std::system_error). `healthy` answers /healthz: true for 200, or false
  // with the reason for 503.
  void serve_metrics(const std::string& address, uint16_t port, std::function<bool(std::string&)> healthy);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace authd
