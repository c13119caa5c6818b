/*
 * Copies text byte by byte, writing control bytes, DEL and backslashes as \x and two hex digits: a
 * newline becomes \x0a.
 */
#include "printable.h"

#include <cstdio>

namespace authd {

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and be escaped too.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7f && c != '\\') {
      out.push_back(ch);
      continue;
    }
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\x%02x", c);
    out += esc;
  }
  return out;
}

}  // namespace authd
