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

// How a^-x is raised. OpenSSL's constant-time exponentiation has its fast
// path (its x86-64 gather-scatter Montgomery code) only for moduli of a
// multiple of eight 64-bit words: 2048 bits, say, but not 2720, where it
// runs a third slower than GMP's mpz_powm_sec. Both are constant time.
enum class Exponentiation { OpenSslConstTime, GmpPowmSec };
Exponentiation exponentiation_for(const mpz_class& p);

// For the OpenSSL path it holds the private exponent as an OpenSSL number
// marked constant-time and the Montgomery context of p, both made once;
// shared by every connection (decrypt only reads them). Throws
// std::invalid_argument for a p that is not an odd number above 1 or a
// key without its private exponent, std::bad_alloc when OpenSSL cannot
// allocate.
class BlockDecryptor {
 public:
  explicit BlockDecryptor(const ElGamalKey& enc) : BlockDecryptor(enc, exponentiation_for(enc.p)) {}
  // With the exponentiation chosen: for tests and the bench.
  BlockDecryptor(const ElGamalKey& enc, Exponentiation how);
  ~BlockDecryptor();
  BlockDecryptor(const BlockDecryptor&) = delete;
  BlockDecryptor& operator=(const BlockDecryptor&) = delete;

  // m = c / a^x mod p, written as `block_size` little-endian bytes appended
  // to out. Fails when a is not in 1..p-1, c not in 0..p-1, or m does not
  // fit the block. The exponentiation is constant time; the numbers
  // holding a^-x and m are wiped as they are freed, and the stack scratch
  // of the arithmetic is wiped before it returns.
  bool decrypt(const mpz_class& a, const mpz_class& c, std::string& out) const;
  uint32_t block_size() const { return block_size_; }
  Exponentiation exponentiation() const { return mont_ ? Exponentiation::OpenSslConstTime : Exponentiation::GmpPowmSec; }

 private:
  const ElGamalKey& key_;
  uint32_t block_size_;
  BIGNUM* p_ = nullptr;
  BIGNUM* x_ = nullptr;  // BN_FLG_CONSTTIME
  BN_MONT_CTX* mont_ = nullptr;  // null on the GMP path
};

}  // namespace authd
