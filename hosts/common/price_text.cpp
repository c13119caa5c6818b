/*
 * Converts prices between text and whole cents without floating point.
 */
#include "price_text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

bool ParsePrice(const std::string& text, std::int32_t& value) {
  // Refuses the leading blanks strtoll would skip; "5-" passes here but fails the end check below.
  if (text.empty() || text.find_first_not_of("+-0123456789") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  if (parsed < INT32_MIN || parsed > INT32_MAX) return false;
  value = static_cast<std::int32_t>(parsed);
  return true;
}

std::string DollarText(std::int32_t cents) {
  // Widened first, because negating -2147483648 does not fit in 32 bits.
  const long long value = cents;
  const unsigned long long magnitude = value < 0 ? static_cast<unsigned long long>(-value) : value;
  char text[32];
  std::snprintf(text, sizeof text, "%s%llu.%02llu", value < 0 ? "-" : "", magnitude / 100, magnitude % 100);
  return text;
}
