#include "crypto/key_fingerprint.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace authd {

std::string canonical_public_key(const ElGamalKey& key, KeyKind kind) {
  const char* header = kind == KeyKind::EncryptionPrivate ? "cartwell-encryption-public-v1"
                                                          : key_file_header(KeyKind::OperatorPublic);
  std::string out = std::string(header) + "\n";
  out += "p " + key.p.get_str(16) + "\n";
  out += "g " + key.g.get_str(16) + "\n";
  out += "y " + key.y.get_str(16) + "\n";
  return out;
}

std::string key_fingerprint_hex(const ElGamalKey& key, KeyKind kind) {
  return fingerprint_hex(canonical_public_key(key, kind));
}

std::string fingerprint_hex(std::string_view encoding) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(encoding.data(), encoding.size(), md, &n, EVP_sha256(), nullptr) != 1 || n < 8)
    throw std::runtime_error("SHA-256 failed");
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

}  // namespace authd
