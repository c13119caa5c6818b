// ElGamal decryption of the card data blocks under the server's key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crypto/elgamal_key.h"

namespace authd {

// Block size the client uses under p (the rule in wire_layout.h): the
// largest byte count whose numbers stay below p.
uint32_t block_size_for(const mpz_class& p);

class BlockDecryptor {
 public:
  explicit BlockDecryptor(const ElGamalKey& enc);
  // m = c / a^x mod p, written as `block_size` little-endian bytes appended
  // to out. Fails when a is not in 1..p-1, c not in 0..p-1, or m does not
  // fit the block. Constant time in the private exponent; the stack
  // scratch of the arithmetic is wiped before it returns.
  bool decrypt(const mpz_class& a, const mpz_class& c, std::string& out) const;
  uint32_t block_size() const { return block_size_; }

 private:
  const ElGamalKey& key_;
  uint32_t block_size_;
};

}  // namespace authd
