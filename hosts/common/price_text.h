#pragma once
// Prices as the hosts take and show them: whole US cents.
#include <cstdint>
#include <string>

// Parses a whole decimal 32-bit integer (optional sign, nothing else).
bool ParsePrice(const std::string& text, std::int32_t& value);

// Cents as dollars with two decimals, by integer arithmetic: 1999 -> "19.99",
// 5 -> "0.05", -150 -> "-1.50".
std::string DollarText(std::int32_t cents);
