// SHA-256 from the platform, beside its random source: CNG (BCryptHashData) on
// Windows, OpenSSL's EVP on Linux.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

inline constexpr size_t kSha256Bytes = 32;
using Sha256Digest = std::array<uint8_t, kSha256Bytes>;

class CDigestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The digest of the n bytes at data (data may be null when n is 0). Throws
// CDigestError when the platform cannot hash them; there is no fallback.
Sha256Digest sha256(const void* data, size_t n);
