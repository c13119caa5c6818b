#include "store/proxy_list.h"

#include <climits>

int ParsePortNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;  // stays out of range
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

SocksEntry FindSocksEntry(const std::string& list) {
  static const std::string kPrefix = "socks=";
  SocksEntry result;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(start, end - start);
    start = end + 1;
    if (entry.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    std::string rest = entry.substr(kPrefix.size());
    result.found = true;
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
      result.hasPort = true;
      result.port = ParsePortNumber(rest.substr(colon + 1));
      rest.resize(colon);
    }
    result.server = rest;
  }
  return result;
}
