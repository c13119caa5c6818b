/*
 * Decides one purchase from its decrypted card data and turns the acquirer's answer into a result
 * code. assess() comes first and settles what needs no acquirer; when it returns true it has
 * filled a pending ledger entry and a Charge, which the caller passes to charge(). reverse() works
 * from the ledger row alone, without card data. The test flag, copied from order to row, picks the
 * simulator or the live processor, so a reversal goes to the one that was asked for the charge.
 */
#include "authorize/authorizer.h"

#include <ctime>

#include "authorize/card_checks.h"
#include "wire/card_data.h"
#include "wire/result_codes.h"

namespace authd {
namespace {

int32_t outcome_code(ProcessorOutcome o) {
  switch (o) {
    case ProcessorOutcome::Approved: return kResultAuthorized;
    case ProcessorOutcome::Declined: return kResultDeclined;
    case ProcessorOutcome::Unreachable: return kResultAcquirerUnreachable;
    case ProcessorOutcome::ProductUnavailable: return kResultProductUnavailable;
  }
  return kResultDeclined;
}

}  // namespace

bool is_test_purchase(std::string_view vendor, std::string_view product) {
  return vendor == "TEST" || vendor == "APPROVE" || product == "TEST";
}

Clock current_clock() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return Clock{static_cast<int64_t>(t), tm.tm_year + 1900, tm.tm_mon + 1};
}

LedgerEntry Authorizer::refused(const Order& order, int32_t result, const Clock& clock) {
  LedgerEntry e;
  e.transaction = order.transaction;
  e.time = clock.now;
  e.vendor = order.vendor;
  e.product = order.product;
  e.test = order.test;
  e.protocol = order.protocol;
  e.result = result;
  e.extra = order.extra;
  return e;
}

Charge::~Charge() { wipe_string(digits); }

bool Authorizer::assess(const Order& order, std::string_view plaintext, const Clock& clock, LedgerEntry& e,
                        Charge& charge) {
  auto card = parse_card_data(plaintext, order.protocol == 2 ? order.transaction : uint32_t(wire::kCardFirstWord));
  // The card data names the vendor too; a different one is not this order.
  auto expiry = card && card->vendor == order.vendor ? parse_expiry(card->expiry) : std::nullopt;
  // One result covers data that does not parse, another vendor and a bad expiry, and the entry
  // then keeps no card details.
  if (!expiry) {
    e = refused(order, kResultMalformedCardData, clock);
    return false;
  }
  e = refused(order, kResultDeclined, clock);
  e.amount_cents = card->amount_cents;
  e.expiry = card->expiry;
  auto digits = card_digits(card->number);
  if (digits) {
    e.brand = card_brand(*digits);
    // card_digits() gives at least 12 digits, so four can be taken: 4111111111111111 leaves 1111.
    e.last4 = digits->substr(digits->size() - 4);
  }
  bool ask = false;
  // The amount is compared before the card is checked, so a wrong amount with an expired card
  // reports the amount.
  if (card->amount_cents != expected_amount_cents(order.price_cents, order.tax)) {
    e.result = kResultAmountDiffers;
  } else if (!digits || !luhn_valid(*digits) || is_expired(*expiry, clock.year, clock.month)) {
    e.result = kResultDeclined;
  } else {
    charge.digits = *digits;
    charge.expiry = *expiry;
    charge.amount_cents = card->amount_cents;
    e.pending = true;
    ask = true;
  }
  // The charge holds its own copy, wiped by its destructor; this local one goes on either outcome.
  if (digits) wipe_string(*digits);
  return ask;
}

int32_t Authorizer::charge(const Order& order, const Charge& c) {
  ChargeRequest request{c.digits, c.expiry, c.amount_cents, order.vendor, order.product, order.transaction};
  CardProcessor& processor = order.test ? static_cast<CardProcessor&>(test_) : live_;
  return outcome_code(processor.authorize(request));
}

bool Authorizer::reverse(const LedgerEntry& row) {
  ReversalRequest request{row.amount_cents, row.vendor, row.product, row.transaction};
  CardProcessor& processor = row.test ? static_cast<CardProcessor&>(test_) : live_;
  return processor.reverse(request) == ReversalOutcome::Reversed;
}

}  // namespace authd
