// One client's transaction, from the request to the result.
#pragma once

#include <asio.hpp>

#include "authorize/authorizer.h"
#include "crypto/decryptor.h"
#include "net/address_limits.h"
#include "net/server.h"
#include "store/txn_numbers.h"
#include "wire/key_message.h"

namespace authd {

// What every connection shares; lives as long as the server.
struct ServerContext {
  ServerConfig config;
  CatalogStore& catalog;
  LedgerStore& ledger;
  Authorizer authorizer;
  TransactionNumbers numbers;
  KeyMessageBuilder key_message;
  BlockDecryptor decryptor;
  uint32_t modulus_digits;
  std::string key_fingerprint;  // of the encryption key, for the marks of accepted blocks
  std::atomic<size_t> active{0};
  std::atomic<size_t> outstanding{0};  // ledger entries not yet confirmed
  ConnectionsPerAddress per_address{config.max_per_address};
  RequestRateLimiter request_rate{config.request_rate, config.request_burst};
  // Refused requests recorded in the ledger, per address: no faster than
  // purchases, so refusals cannot fill the disk faster than they could.
  RequestRateLimiter refusal_rate{config.request_rate, config.request_burst};
};

// Runs the exchange on `socket` and closes it; never throws.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, ServerContext& ctx);

}  // namespace authd
