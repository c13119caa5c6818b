#include "wire/printable.h"

#include <cstdio>
#include <ctime>

namespace authd {
namespace {

// Length of the well-formed UTF-8 sequence starting at text[i] (a byte of
// 0x80 or above), or 0 when it is malformed or encodes a C1 control
// (U+0080..U+009F): terminals act on those as they do on ESC sequences.
size_t utf8_sequence(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  unsigned char c = byte(0);
  size_t n = c >= 0xf5 ? 0 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
  if (n == 0 || n > text.size() - i) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((byte(k) & 0xc0) != 0x80) return 0;
  unsigned char next = byte(1);
  if (c == 0xc2 && next < 0xa0) return 0;   // C1 control
  if (c == 0xe0 && next < 0xa0) return 0;   // overlong
  if (c == 0xed && next >= 0xa0) return 0;  // surrogate
  if (c == 0xf0 && next < 0x90) return 0;   // overlong
  if (c == 0xf4 && next >= 0x90) return 0;  // beyond U+10FFFF
  return n;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(text[i++]);
      continue;
    }
    if (size_t n = c >= 0x80 ? utf8_sequence(text, i) : 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\x%02x", c);
    out += esc;
    ++i;
  }
  return out;
}

std::string utc_time_text(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace authd
