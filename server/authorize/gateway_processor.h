// A card processor reached over HTTPS: the operator's gateway, spoken to
// as docs/processor.md sets out (authorize with an idempotency key, status,
// capture, void, refund). A charge whose answer is lost is never sent as a
// new one: the status query decides it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "authorize/card_processor.h"

namespace authd {

struct GatewayConfig {
  std::string url;  // the base the contract's paths are appended to
  // "Bearer TOKEN" or "USER:PASSWORD", as the credentials file holds it.
  std::string credentials;
  std::string ca_file;    // empty: the system's CAs
  std::string cert_file;  // client certificate (PEM), with cert_key_file
  std::string cert_key_file;
  std::string identity;  // the idempotency keys' prefix
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds request_timeout{15000};
  std::chrono::milliseconds settle_time{30000};  // status queries for a lost answer, in all
  std::chrono::milliseconds first_pause{250};    // between them, doubling
  std::chrono::milliseconds longest_pause{4000};
};

// Throws std::invalid_argument unless the URL is https, or http to a
// loopback address; the message names the URL's fault, never credentials.
void check_gateway_url(const std::string& url);
// Throws std::invalid_argument unless the identity is 1 to 64 of
// letters, digits, '.', '_' and '-'.
void check_gateway_identity(const std::string& identity);

class GatewayProcessor : public CardProcessor {
 public:
  explicit GatewayProcessor(GatewayConfig config);  // throws std::invalid_argument
  ~GatewayProcessor() override;
  GatewayProcessor(const GatewayProcessor&) = delete;
  GatewayProcessor& operator=(const GatewayProcessor&) = delete;

  ProcessorOutcome authorize(const ChargeRequest& charge) override;
  ReversalOutcome reverse(const ReversalRequest& reversal) override;
  RefundOutcome refund(const RefundRequest& refund) override;
  bool capture(const CaptureRequest& capture) override;
  std::string describe() const override;
  bool remote() const override { return true; }

  // A charge left pending by a run that stopped, or whose settle time ran
  // out: the status query's verdict. One the gateway never received is
  // voided by its key first (Unreachable: nothing charged, and it cannot
  // arrive later). Undecided: ask again later.
  ProcessorOutcome settle_lost(uint32_t transaction, int64_t amount_cents);
  // The longest one authorize() may take: a row younger than this may
  // still be in a connection's hands.
  std::chrono::seconds longest_authorize() const;

  // The key a charge of this transaction carries.
  std::string idempotency_key(uint32_t transaction) const;

  struct Reply;  // one HTTP exchange's result

 private:
  Reply exchange(const char* method, const std::string& path, const std::string* body,
                 const std::string& idempotency_key) const;
  // The status of the charge under `key`; Undecided when the query did not
  // answer, and `not_found` set when the gateway never received it.
  ProcessorOutcome status(const std::string& key, bool& not_found) const;

  GatewayConfig config_;
  std::string auth_header_;  // "Authorization: ...", kept out of every message
};

}  // namespace authd
