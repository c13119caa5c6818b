/*
 * Looks for Minnesota in an address text and turns a price text into the tax and total texts shown
 * to the buyer. Both amounts come from AmountInCents, which also fills the card data, so the total
 * shown with tax is the one charged. Nothing is kept between calls.
 */
#include "sales_tax.h"

#include <cstdint>

#include "purchase_order.h"

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string UpperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool DigitOrLineFeedFrom(const std::string& text, size_t start) {
  for (size_t i = start; i < text.size(); ++i)
    if (IsDigit(text[i]) || text[i] == '\n') return true;
  return false;
}

}  // namespace

bool IsMinnesotaAddress(const std::string& address) {
  const std::string t = UpperCase(address);
  const size_t mn = t.find("MN");
  if (mn != std::string::npos) return mn == 0 || !IsLetter(t[mn - 1]);
  size_t found = t.find("MINNESOTA");
  if (found == std::string::npos) {
    found = t.find("MINN");
    if (found == std::string::npos) return false;
    if (found > 0 && IsLetter(t[found - 1])) return false;
    // The character after the four letters must not be a letter: "MINNEAPOLIS 55401" stops here at
    // its E.
    if (found + 4 < t.size() && IsLetter(t[found + 4])) return false;
  }
  // The search runs forward from the name, so "Minnesota 55401" counts but "55 Minnesota" does
  // not.
  return DigitOrLineFeedFrom(t, found);
}

std::string FormatCents(long long cents) {
  const bool negative = cents < 0;
  // Negated as unsigned, because the magnitude of the lowest long long does not fit the signed
  // type.
  const unsigned long long magnitude =
      negative ? 0ULL - static_cast<unsigned long long>(cents) : static_cast<unsigned long long>(cents);
  std::string fraction = std::to_string(magnitude % 100);
  // Without the padding, 2105 cents would read "21.5" instead of "21.05".
  if (fraction.size() < 2) fraction.insert(0, 1, '0');
  return (negative ? "-" : "") + std::to_string(magnitude / 100) + "." + fraction;
}

void UpdateTax(const std::string& price, bool taxApplies, std::string& tax, std::string& total) {
  if (!taxApplies) {
    tax = "0.00";
    total = price;
    return;
  }
  try {
    // The same reading of the price text that builds the card data.
    const int64_t untaxed = AmountInCents(price, 0);
    const int64_t taxed = AmountInCents(price, 1);
    // For "19.99", 1999 cents become 2129 with tax, so the texts are "1.30" and "21.29".
    tax = FormatCents(taxed - untaxed);
    total = FormatCents(taxed);
  } catch (const CRecordFieldTooLong&) {
    tax.clear();
    total.clear();
  }
}
