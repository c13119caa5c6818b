// The tests' model of the wire, written apart from both ends: the digit
// codec, ElGamal over GMP, ECDSA on P-256 by OpenSSL, the key message of both versions (built and
// signed as a server does, checked and unpacked as a client does) and the
// blocks of the card upload. The session tests' scripted server and the
// server tests' wire client both go through it, so that one account of the
// bytes holds each end to the other.
#pragma once

#include <gmpxx.h>

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/elgamal_key.h"  // a key's four numbers, nothing else

namespace oracle {

// Big integers as the wire carries them: 16-bit digits, least significant
// first.
using Digits = std::vector<uint16_t>;

Digits ToDigits(const mpz_class& x);  // normalized: no zero digit on top
mpz_class FromDigits(const Digits& d);
mpz_class FromDigits(const uint16_t* d, size_t n);
// Count, then one 32-bit big-endian integer per digit.
void PutU32(std::string& out, uint32_t v);
uint32_t ReadU32(const unsigned char* p);
void PutDigits(std::string& out, const Digits& d);

// The server's own record of p, g, x and y (x is 0 for a public key).
using ElGamalKey = authd::ElGamalKey;

struct Signature {
  mpz_class r, s;
};

// Reads a private key file ("cartwell-operator-private-v1" or
// "cartwell-encryption-private-v1", then p, g, x, y in hexadecimal).
std::optional<ElGamalKey> ReadPrivateKey(const std::string& path);

gmp_randclass& TestRandom();  // seeded afresh in each thread
Signature Sign(const ElGamalKey& key, const mpz_class& m);
// g^m = y^r r^s (mod p), with 0 < r < p and 0 <= s < p - 1.
bool SignatureHolds(const ElGamalKey& key, const mpz_class& m, const Signature& sig);
mpz_class Decrypt(const ElGamalKey& key, const mpz_class& a, const mpz_class& c);

// The six numbers of the key message as they go on the wire. raw, when not
// empty, is sent instead: integers as they stand, for counts no good server
// sends.
struct KeyMessage {
  Digits va, vb, ra, sa, rb, sb;
  std::vector<int32_t> raw;
};

// What goes into Va's header and T, before signing.
struct KeyLayout {
  Digits p, g, y;
  int32_t np, ny, ng;  // as declared in Va
  uint32_t transaction;
  size_t inVa;  // how many digits of T go into Va (the rest open Vb)
};

KeyLayout LayoutFor(const ElGamalKey& key, uint32_t transaction);
// Packs the layout (Va and Vb, unsigned).
KeyMessage PackKeyMessage(const KeyLayout& layout);
// Packs the layout and signs Va and Vb with the operator key, as version 1
// of the exchange does: over Va and Vb themselves.
KeyMessage BuildKeyMessage(const KeyLayout& layout, const ElGamalKey& signer);
void SignKeyMessage(KeyMessage& message, const ElGamalKey& signer);

// Version 2's operator key: ECDSA on P-256, as OpenSSL holds it (shared, so
// that fixtures copy it freely). Null when a file could not be read.
using P256Key = std::shared_ptr<EVP_PKEY>;
// A PKCS#8 PEM private key or a SubjectPublicKeyInfo PEM public key.
P256Key ReadP256PrivateKey(const std::string& path);
P256Key ReadP256PublicKey(const std::string& path);
// A fresh key: one that no build carries.
P256Key NewP256Key();
// The group order n of P-256.
const mpz_class& P256Order();

// The bytes version 2 signs for one signature ('a' or 'b'): the label
// "cartwell-key-message-v2-X" and a zero byte, u32(len(request)) and the
// request, u32(transaction), D(Va), D(Vb).
std::string KeyBytesV2(char which, const std::string& request, uint32_t transaction, const Digits& va,
                       const Digits& vb);
// ECDSA with SHA-256 over the bytes, s made low, r and s as wire digits.
void SignP256(const P256Key& key, const std::string& bytes, Digits& r, Digits& s);
// 1 <= r, s < n, s <= (n - 1) / 2, and the signature holds (by OpenSSL).
bool P256SignatureHolds(const P256Key& key, const std::string& bytes, const Digits& r, const Digits& s);
// Signs Va and Vb as version 2 does, with the P-256 operator key, for this
// request and transaction number: (ra, sa) over the 'a' bytes, (rb, sb)
// over the 'b' bytes.
void SignKeyMessageV2(KeyMessage& message, const P256Key& signer, const std::string& request, uint32_t transaction);
KeyMessage BuildKeyMessageV2(const KeyLayout& layout, const P256Key& signer, const std::string& request);

// What a client takes from the key message: the encryption key (p, g, y)
// and the transaction number packed in Va and Vb, the same in both versions.
struct UnpackedKey {
  ElGamalKey enc;
  uint32_t transaction;
};
// Nothing when the layout is inconsistent.
std::optional<UnpackedKey> UnpackKeyMessage(const KeyMessage& m);
// Version 1: every number normalized, both signatures over Va and Vb under
// the operator's public key.
std::optional<UnpackedKey> CheckKeyMessage(const KeyMessage& m, const ElGamalKey& operatorPublic);
// Version 2: every number normalized, both signatures over KeyBytesV2 for
// the request record as sent, under the P-256 operator key.
std::optional<UnpackedKey> CheckKeyMessageV2(const KeyMessage& m, const P256Key& operatorPublic2,
                                             const std::string& request);

}  // namespace oracle
