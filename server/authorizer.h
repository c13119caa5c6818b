// The decision on one purchase once its card data is decrypted: form,
// amount, card checks, then the acquirer. Test purchases never reach a
// charging acquirer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "card_processor.h"
#include "purchase_request.h"
#include "store.h"

namespace authd {

// What the first reply established about the purchase.
struct Order {
  std::string vendor;
  std::string product;
  int64_t price_cents = 0;
  bool tax = false;
  bool test = false;
  uint32_t transaction = 0;
};

// Test mode: vendor "TEST" or "APPROVE", or product "TEST".
bool is_test_purchase(std::string_view vendor, std::string_view product);

struct Clock {
  int64_t now;  // seconds since 1970, UTC
  int year;
  int month;
};
Clock current_clock();

class Authorizer {
 public:
  // live: the acquirer for real purchases; test purchases always go to the
  // built-in simulator, which moves no money.
  explicit Authorizer(CardProcessor& live) : live_(live) {}

  // Decides on the decrypted card data (plaintext, L bytes) and fills the
  // ledger entry. The plaintext is not kept.
  LedgerEntry decide(const Order& order, std::string_view plaintext, const Clock& clock);
  // The ledger entry for card data that could not be decrypted or parsed.
  static LedgerEntry refused(const Order& order, int32_t result, const Clock& clock);

 private:
  CardProcessor& live_;
  SimulatedAcquirer test_;
};

}  // namespace authd
