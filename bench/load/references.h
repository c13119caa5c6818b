// What the server's figures are set beside, measured in the same run: its
// own crypto limit per core and `openssl speed rsa2048`.
#pragma once

#include <sched.h>

#include <optional>
#include <string>

#include "crypto/elgamal_key.h"
#include "crypto/p256_key.h"

namespace authd {

// Server-side work of one transaction on one core: signing (Va in version
// 1; both P-256 signatures in version 2) and decrypting the card data
// blocks, per second of this thread's CPU time. Its inverse is the crypto
// floor a server's CPU per authorization is set beside.
double crypto_per_second(const ElGamalKey& op, const P256PrivateKey* op2, const ElGamalKey& enc,
                         const std::string& encrypted, const std::string& request);

// `openssl speed rsa2048` on one core: RSA-2048 private operations per
// second, the reference the server's per-thread figure is compared with.
// Runs PATH with no shell; nullopt when it cannot be run or read.
std::optional<double> openssl_rsa2048_sign_per_second(const std::string& path, const cpu_set_t& cpus);

}  // namespace authd
