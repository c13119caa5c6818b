/*
 * Hashes the whole input in one call and throws unless exactly 32 bytes came out.
 */
#include "crypto/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace authd {

Sha256 sha256(std::string_view data) {
  Sha256 out{};
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr) != 1 || n != out.size())
    throw std::runtime_error("SHA-256 failed");
  return out;
}

}  // namespace authd
