// ElGamal decryption of the card data blocks under the server's key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crypto/elgamal_key.h"

typedef struct bignum_st BIGNUM;
typedef struct bn_mont_ctx_st BN_MONT_CTX;

namespace authd {

// Block size the client uses under p (the rule in wire_layout.h): the
// largest byte count whose numbers stay below p.
uint32_t block_size_for(const mpz_class& p);

// Holds the private exponent as an OpenSSL number marked constant-time and
// the Montgomery context of p, both made once; shared by every connection
// (decrypt only reads them). Throws std::invalid_argument for a p that is
// not an odd number above 1, std::bad_alloc when OpenSSL cannot allocate.
class BlockDecryptor {
 public:
  explicit BlockDecryptor(const ElGamalKey& enc);
  ~BlockDecryptor();
  BlockDecryptor(const BlockDecryptor&) = delete;
  BlockDecryptor& operator=(const BlockDecryptor&) = delete;

  // m = c / a^x mod p, written as `block_size` little-endian bytes appended
  // to out. Fails when a is not in 1..p-1, c not in 0..p-1, or m does not
  // fit the block. The exponentiation is OpenSSL's constant-time one;
  // its numbers are wiped as they are freed, and the stack scratch of the
  // arithmetic is wiped before it returns.
  bool decrypt(const mpz_class& a, const mpz_class& c, std::string& out) const;
  uint32_t block_size() const { return block_size_; }

 private:
  const ElGamalKey& key_;
  uint32_t block_size_;
  BIGNUM* p_ = nullptr;
  BIGNUM* x_ = nullptr;  // BN_FLG_CONSTTIME
  BN_MONT_CTX* mont_ = nullptr;
};

}  // namespace authd
