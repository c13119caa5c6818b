/*
 * Reduces numbers to 16-byte binary strings by hashing their big-endian bytes with SHA-256 and
 * keeping the front. A key's three numbers go in length-prefixed behind a fixed label, a block's
 * number bare. A change to either encoding changes the marks, so earlier ones would no longer
 * match.
 */
#include "crypto/card_marks.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace authd {
namespace {

constexpr size_t kMarkBytes = 16;  // collisions among honest blocks need about 2^64 of them

std::string big_endian(const mpz_class& v) {
  std::string out((mpz_sizeinbase(v.get_mpz_t(), 2) + 7) / 8, '\0');
  size_t written = 0;
  // For zero nothing is exported: written stays 0 and the one byte reserved is cut, leaving an
  // empty string.
  if (v != 0) mpz_export(out.data(), &written, 1, 1, 0, 0, v.get_mpz_t());
  out.resize(written);
  return out;
}

std::string sha256_prefix(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr) != 1 || n < kMarkBytes)
    throw std::runtime_error("SHA-256 failed");
  return std::string(reinterpret_cast<const char*>(md), kMarkBytes);
}

// Each number with its length in front, so that no two keys encode alike.
void append_number(std::string& out, const mpz_class& v) {
  std::string bytes = big_endian(v);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(bytes.size() >> shift));
  out += bytes;
}

}  // namespace

std::string key_fingerprint(const ElGamalKey& key) {
  std::string data = "cartwell encryption key";
  append_number(data, key.p);
  append_number(data, key.g);
  append_number(data, key.y);
  return sha256_prefix(data);
}

std::string block_mark(const mpz_class& a) { return sha256_prefix(big_endian(a)); }

}  // namespace authd
