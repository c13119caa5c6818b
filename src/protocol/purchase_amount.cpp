// The amount to charge, in cents, from the price text the buyer confirmed.
#include <cstdint>
#include <limits>
#include <string>

#include "purchase_order.h"

namespace {

bool IsScanSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

[[noreturn]] void TooLarge() {
  throw CRecordFieldTooLong("The price is too large: the amount to charge, tax included, can be "
                            "at most 21474836.47 dollars.");
}

// Reads one decimal integer the way a scanf "%d" conversion does (leading
// white space, an optional sign, at least one digit), refusing values that
// do not fit 32 bits instead of wrapping. False when no integer is there.
bool ScanInt(const char*& p, int64_t& value) {
  while (IsScanSpace(*p)) ++p;
  const char* start = p;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') {
    p = start;
    return false;
  }
  int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1) TooLarge();
  }
  value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) TooLarge();
  return true;
}

}  // namespace

int32_t AmountInCents(const std::string& price, int32_t taxApplies) {
  // "%d.%d": dollars, a point, cents; what is missing counts as 0.
  int64_t dollars = 0, cents = 0;
  const char* p = price.c_str();
  if (ScanInt(p, dollars) && *p == '.') {
    ++p;
    ScanInt(p, cents);
  }
  int64_t total = 100 * dollars + cents;
  // 6.5 % tax, rounded to the nearest cent, halves upward.
  int64_t amount = taxApplies ? (1065 * total + 500) / 1000 : total;
  if (amount > std::numeric_limits<int32_t>::max() || amount < std::numeric_limits<int32_t>::min()) {
    TooLarge();
  }
  return static_cast<int32_t>(amount);
}
