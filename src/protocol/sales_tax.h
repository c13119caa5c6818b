// Minnesota sales tax on the order confirmation: whether an address names
// Minnesota, and the tax and total texts the buyer is shown.
#pragma once

#include <string>

// True when the address names Minnesota: "MN" not preceded by a letter
// (only the first "MN" counts: one inside a word, as in COLUMN, ends the
// search with false); otherwise "MINNESOTA", or "MINN" standing as a word,
// followed somewhere by a digit or a line feed. Letters are A-Z and a-z
// only, compared without regard to case. "MN" followed by letters counts
// ("1 Mnemonic Way"): the buyer can untick the box.
bool IsMinnesotaAddress(const std::string& address);

// The tax and total texts for a price text ("%.2f" dollars). With tax, the
// total is exactly the amount the card data carries (AmountInCents, 6.5 %
// rounded half up) and the tax is that total less the price, so that
// tax + price = total always. Without tax: tax "0.00" and the price text as
// the total. A price whose amount the card data cannot carry (above
// 21474836.47 dollars with tax) gives empty tax and total texts: there is
// no amount to show, and the purchase is refused when it is built.
void UpdateTax(const std::string& price, bool taxApplies, std::string& tax, std::string& total);

// Cents as a dollar text with two decimals: 2129 -> "21.29", -5 -> "-0.05".
std::string FormatCents(long long cents);
