/*
 * Hashes one buffer in a single EVP call.
 */
#include <openssl/evp.h>

#include "sha256.h"

Sha256Digest sha256(const void* data, size_t n) {
  static const unsigned char kNothing = 0;
  Sha256Digest out{};
  unsigned int length = 0;
  // With n == 0 a valid dummy address replaces data, which may be null.
  if (EVP_Digest(n == 0 ? &kNothing : data, n, out.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != kSha256Bytes)
    throw CDigestError("EVP_Digest (SHA-256) failed");
  return out;
}
