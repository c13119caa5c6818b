// One client's transaction, from the request to the result.
#pragma once

#include <asio.hpp>

#include <memory>
#include <mutex>
#include <set>

#include <optional>

#include "authorize/authorizer.h"
#include "authorize/voids.h"
#include "crypto/p256_key.h"
#include "crypto/decryptor.h"
#include "net/address_limits.h"
#include "net/server.h"
#include "store/txn_numbers.h"
#include "wire/key_message.h"

namespace authd {

// The encryption key in use and what is derived from it. A SIGHUP puts a
// new one in place; a transaction keeps the one it started with, from its
// key message to the decryption of its card data.
struct ServingKey {
  // op2: the version-2 operator key, or null when this server has none.
  ServingKey(const ElGamalKey& op, const ElGamalKey* op2, const ElGamalKey& encryption);
  ServingKey(const ServingKey&) = delete;
  ServingKey& operator=(const ServingKey&) = delete;
  const ElGamalKey enc;  // the builder and decryptor below refer to it
  KeyMessageBuilder key_message;
  std::optional<KeyMessageBuilderV2> key_message_2;  // with a version-2 operator key
  BlockDecryptor decryptor;
  uint32_t modulus_digits;
  std::string fingerprint;  // of the encryption key, for the marks of accepted blocks
  // The operator keys' fingerprints as the operator sees them, for the line
  // that suspects a component built for other keys ("none": no version 2).
  std::string operator_fingerprint, operator2_fingerprint;
};

// What every connection shares; lives as long as the server.
struct ServerContext {
  ServerConfig config;
  CatalogStore& catalog;
  LedgerStore& ledger;
  Authorizer authorizer;
  TransactionNumbers numbers;
  const ElGamalKey& op;

  std::shared_ptr<const ServingKey> serving_key() const {
    std::lock_guard<std::mutex> lock(key_mutex);
    return key;
  }
  void replace_key(std::shared_ptr<const ServingKey> next) {
    std::lock_guard<std::mutex> lock(key_mutex);
    key.swap(next);
  }  // the old key goes when its last transaction lets it go
  mutable std::mutex key_mutex;
  std::shared_ptr<const ServingKey> key;
  // The receipt key, or null: then captured purchases get an empty receipt.
  // A SIGHUP may replace it, as it does the encryption key.
  std::shared_ptr<const P256PrivateKey> receipt_key() const {
    std::lock_guard<std::mutex> lock(key_mutex);
    return receipt;
  }
  void replace_receipt_key(std::shared_ptr<const P256PrivateKey> next) {
    std::lock_guard<std::mutex> lock(key_mutex);
    receipt.swap(next);
  }
  std::shared_ptr<const P256PrivateKey> receipt{};
  VoidQueue* voids = nullptr;  // set before serving; outlives every connection
  const ElGamalKey* op2 = nullptr;  // the version-2 operator key, when loaded

  std::atomic<size_t> active{0};
  std::atomic<size_t> outstanding{0};  // ledger entries not yet confirmed

  // Captures whose connections wait for them. When the server stops with
  // one still waiting, it is given up: its client hears nothing, so it must
  // not become captured afterwards (the row is voided at the next start).
  void waiting_capture(CaptureClaim* claim, bool waiting) {
    std::lock_guard<std::mutex> lock(claims_mutex);
    if (waiting) waiting_claims.insert(claim);
    else waiting_claims.erase(claim);
  }
  void give_up_waiting_captures() {
    std::lock_guard<std::mutex> lock(claims_mutex);
    for (CaptureClaim* claim : waiting_claims) claim->give_up();
  }
  std::mutex claims_mutex{};
  std::set<CaptureClaim*> waiting_claims{};
  ConnectionsPerAddress per_address{config.max_per_address};
  RequestRateLimiter request_rate{config.request_rate, config.request_burst};
  // Refused requests recorded in the ledger, per address: no faster than
  // purchases, so refusals cannot fill the disk faster than they could.
  RequestRateLimiter refusal_rate{config.request_rate, config.request_burst};
};

// Runs the exchange on `socket` (connected from `peer`, as accept gave it)
// and closes it; never throws.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer,
                                       ServerContext& ctx);

}  // namespace authd
