// The decision on one purchase once its card data is decrypted: form,
// amount, card checks, then the acquirer. Test purchases never reach a
// charging acquirer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "authorize/card_processor.h"
#include "store/store.h"
#include "wire/purchase_request.h"

namespace authd {

// What the first reply established about the purchase.
struct Order {
  std::string vendor;
  std::string product;
  int64_t price_cents = 0;
  bool tax = false;
  bool test = false;
  uint32_t transaction = 0;
  int32_t protocol = 1;  // the exchange's version, 1 or 2
  std::string extra;     // the vendor's own reference, clipped as the ledger keeps it
  // The buyer as the request names them, for the receipt.
  std::string buyer_name;
  std::string buyer_email;
};

// Test mode: vendor "TEST" or "APPROVE", or product "TEST".
bool is_test_purchase(std::string_view vendor, std::string_view product);

struct Clock {
  int64_t now;  // seconds since 1970, UTC
  int year;
  int month;
};
Clock current_clock();

// What the acquirer is asked, held only until it has answered: the
// destructor wipes the card number.
struct Charge {
  Charge() = default;
  Charge(const Charge&) = delete;
  Charge& operator=(const Charge&) = delete;
  ~Charge();
  std::string digits;  // checked form and Luhn digit
  Expiry expiry{};
  int64_t amount_cents = 0;
};

class Authorizer {
 public:
  // live: the acquirer for real purchases; test purchases always go to the
  // built-in simulator, which moves no money.
  explicit Authorizer(CardProcessor& live) : live_(live) {}

  // Decides what the card data (plaintext, L bytes) alone decides and fills
  // the ledger entry. True when the acquirer must be asked: `entry` is then
  // the pending row and `charge` what to ask with charge(). The plaintext is
  // not kept.
  // In version 2 the plaintext's first word must be the order's transaction
  // number: the caller refuses it first (40011).
  bool assess(const Order& order, std::string_view plaintext, const Clock& clock, LedgerEntry& entry,
              Charge& charge);
  // Asks the acquirer (the simulator for a test purchase); the result code.
  int32_t charge(const Order& order, const Charge& charge);
  // Asks the acquirer that charged the row (the simulator for a test
  // purchase) to reverse it; true once it is undone.
  bool reverse(const LedgerEntry& row);
  // The ledger entry for card data that could not be decrypted or parsed.
  static LedgerEntry refused(const Order& order, int32_t result, const Clock& clock);

 private:
  CardProcessor& live_;
  SimulatedAcquirer test_;
};

}  // namespace authd
