#include "wire/card_data.h"

#include <cstring>

namespace authd {
namespace {

int32_t read_le32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return static_cast<int32_t>(v);
}

void write_le32(std::string& out, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Reads one zero-terminated string of at most max_len characters.
bool take_string(std::string_view b, size_t& pos, size_t max_len, std::string& out) {
  size_t end = b.find('\0', pos);
  if (end == std::string_view::npos || end - pos > max_len) return false;
  out.assign(b.data() + pos, end - pos);
  pos = end + 1;
  return true;
}

}  // namespace

CardDetails::~CardDetails() {
  wipe_string(number);
  wipe_string(expiry);
  wipe_string(holder_name);
  wipe_string(holder_address);
  amount_cents = 0;
}

std::optional<CardDetails> parse_card_data(std::string_view b) {
  if (b.size() < kCardDataMinLength || b.size() > kCardDataMaxLength) return std::nullopt;
  if (read_le32(b, 0) != 0 || read_le32(b, 4) != 1001) return std::nullopt;
  CardDetails c;
  c.amount_cents = read_le32(b, 8);
  size_t pos = 12;
  if (!take_string(b, pos, 511, c.vendor) || !take_string(b, pos, 31, c.number) ||
      !take_string(b, pos, 10, c.expiry) || !take_string(b, pos, 511, c.holder_name) ||
      !take_string(b, pos, 512, c.holder_address) || pos != b.size())
    return std::nullopt;
  return c;
}

std::string format_card_data(const CardDetails& c) {
  std::string out;
  write_le32(out, 0);
  write_le32(out, 1001);
  write_le32(out, c.amount_cents);
  for (const std::string* s : {&c.vendor, &c.number, &c.expiry, &c.holder_name, &c.holder_address}) {
    out += *s;
    out.push_back('\0');
  }
  return out;
}

}  // namespace authd
