// A key's fingerprint, so an operator can tell at a glance which operator
// key a component carries and which keys a server loaded: the first 16 hex
// digits of SHA-256 over the key's canonical encoding, the text of its
// public key file (header line, then "p HEX", "g HEX", "y HEX", lowercase
// hexadecimal without leading zeros, each line ending in a newline). The
// build computes the same digits from operator.pub
// (cmake/operator_key_fingerprint.cmake).
#pragma once

#include <string>
#include <string_view>

#include "crypto/elgamal_key.h"
#include "crypto/keyfile.h"

namespace authd {

// The canonical encoding of the key's public half. An operator key (public
// or private) encodes as its operator.pub; an encryption key under the
// header "cartwell-encryption-public-v1".
std::string canonical_public_key(const ElGamalKey& key, KeyKind kind);

// 16 lowercase hex digits.
std::string key_fingerprint_hex(const ElGamalKey& key, KeyKind kind);

// The first 16 lowercase hex digits of SHA-256 over the bytes: every key's
// fingerprint, whatever its canonical encoding (a P-256 key's is its DER).
std::string fingerprint_hex(std::string_view encoding);

}  // namespace authd
