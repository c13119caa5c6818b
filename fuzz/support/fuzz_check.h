// What every fuzz target shares: its entry point, a check that ends the run
// as a finding (libFuzzer keeps the input; the replay test fails on it), and
// a reader that takes a structured input apart without ever reading past
// its end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// An oracle that does not hold: as much a finding as a crash.
#define FUZZ_CHECK(condition, what)                                                                         \
  do {                                                                                                      \
    if (!(condition)) {                                                                                     \
      std::fprintf(stderr, "fuzz oracle failed at %s:%d: %s (%s)\n", __FILE__, __LINE__, what, #condition); \
      std::abort();                                                                                         \
    }                                                                                                       \
  } while (0)

namespace fuzz {

// Reads the input front to back; past its end every read is zero or empty,
// so a short input is simply a smaller case.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
  // n bytes, or fewer at the end.
  std::string bytes(size_t n) {
    n = std::min(n, size_ - pos_);
    std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }
  // A string prefixed by one length byte.
  std::string short_string() { return bytes(byte()); }
  std::string rest() { return bytes(size_ - pos_); }
  size_t left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace fuzz
