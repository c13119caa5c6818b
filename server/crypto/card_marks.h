// Marks that let the ledger recognise card data it has accepted before: a
// fingerprint of the encryption key and a hash of each block's `a`. The
// plaintext is not in them; `a` is public on the wire anyway.
#pragma once

#include <gmpxx.h>

#include <string>

#include "crypto/elgamal_key.h"

namespace authd {

// 16 bytes of SHA-256 over p, g and y.
std::string key_fingerprint(const ElGamalKey& key);
// 16 bytes of SHA-256 over a's big-endian bytes.
std::string block_mark(const mpz_class& a);

}  // namespace authd
