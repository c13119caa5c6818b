/*
 * Turns big integers into the wire's 16-bit digits and back, and builds, signs, checks and unpacks
 * key messages with them. A message starts as a KeyLayout, which PackKeyMessage turns into Va and
 * Vb; one of the two signing paths then fills in the four signature numbers. Version 1 signs the
 * integers Va and Vb with ElGamal, while version 2 signs a labelled byte string that covers both
 * digit strings, the request and the transaction number with ECDSA. The checking functions go the
 * other way and give back a key when the signatures hold and the layout fits. The random generator
 * is the one piece of changing state, and each thread has its own.
 */
#include "wire_oracle.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace oracle {

// Rounds the bit length up to whole digits: 0x12345 has 17 bits, so (17 + 15) / 16 = 2 digits,
// {0x2345, 0x0001}. Zero gets a buffer of one digit, but mpz_export reports none written, so the
// resize leaves it empty.
Digits ToDigits(const mpz_class& x) {
  Digits d((mpz_sizeinbase(x.get_mpz_t(), 2) + 15) / 16);
  size_t n = 0;
  mpz_export(d.data(), &n, -1, sizeof(uint16_t), 0, 0, x.get_mpz_t());
  d.resize(n);
  return d;
}

// No digits give 0, the counterpart of ToDigits. Zero digits on top are accepted and do not change
// the value, so callers that need one unique form must check for it themselves.
mpz_class FromDigits(const uint16_t* d, size_t n) {
  mpz_class x;
  if (n > 0) mpz_import(x.get_mpz_t(), n, -1, sizeof(uint16_t), 0, 0, d);
  return x;
}

mpz_class FromDigits(const Digits& d) { return FromDigits(d.data(), d.size()); }

void PutU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

uint32_t ReadU32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Each 16-bit digit is widened to four bytes, so {0x2345, 0x0001} takes 12 bytes: the count 2,
// then the two digits.
void PutDigits(std::string& out, const Digits& d) {
  PutU32(out, static_cast<uint32_t>(d.size()));
  for (uint16_t digit : d) PutU32(out, digit);
}

gmp_randclass& TestRandom() {
  // One per thread: the load generator's buyers encrypt side by side.
  thread_local gmp_randclass random(gmp_randinit_default);
  // The comma expression seeds the generator as a side effect of initializing the flag, which
  // happens once per thread, on that thread's first call.
  thread_local bool seeded = (random.seed(std::random_device{}()), true);
  (void)seeded;
  return random;
}

// The first line must begin with the prefix, whatever follows it. Later lines are a name and a
// hexadecimal value in any order; unknown names are skipped, and a value GMP cannot parse is not
// counted.
std::optional<ElGamalKey> ReadPrivateKey(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || line.rfind("cartwell-", 0) != 0) return std::nullopt;
  ElGamalKey key;
  int found = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, hex;
    fields >> name >> hex;
    mpz_class* slot = name == "p"   ? &key.p
                      : name == "g" ? &key.g
                      : name == "x" ? &key.x
                      : name == "y" ? &key.y
                                    : nullptr;
    if (slot && slot->set_str(hex, 16) == 0) ++found;
  }
  if (found != 4) return std::nullopt;
  return key;
}

Signature Sign(const ElGamalKey& key, const mpz_class& m) {
  mpz_class pm1 = key.p - 1, k, kinv;
  do {
    // Gives k from 2 to p - 2. The loop draws again until k has an inverse modulo p - 1, which s
    // needs: for p = 23, an even k or 11 shares a factor with 22 and is rejected.
    k = TestRandom().get_z_range(pm1 - 2) + 2;
  } while (mpz_invert(kinv.get_mpz_t(), k.get_mpz_t(), pm1.get_mpz_t()) == 0);
  Signature sig;
  mpz_powm(sig.r.get_mpz_t(), key.g.get_mpz_t(), k.get_mpz_t(), key.p.get_mpz_t());
  sig.s = ((m - key.x * sig.r) * kinv) % pm1;
  // GMP's remainder takes the sign of the dividend, and m - x * r is negative whenever x * r
  // exceeds m. Adding p - 1 brings s into the range SignatureHolds demands.
  if (sig.s < 0) sig.s += pm1;
  return sig;
}

// The ranges are checked before any arithmetic. The bound on r matters because y^r depends on r
// modulo p - 1 and r^s on r modulo p, so an r above p could be put together to fit both.
bool SignatureHolds(const ElGamalKey& key, const mpz_class& m, const Signature& sig) {
  if (sig.r <= 0 || sig.r >= key.p || sig.s < 0 || sig.s >= key.p - 1) return false;
  mpz_class lhs, a, b;
  mpz_powm(lhs.get_mpz_t(), key.g.get_mpz_t(), m.get_mpz_t(), key.p.get_mpz_t());
  mpz_powm(a.get_mpz_t(), key.y.get_mpz_t(), sig.r.get_mpz_t(), key.p.get_mpz_t());
  mpz_powm(b.get_mpz_t(), sig.r.get_mpz_t(), sig.s.get_mpz_t(), key.p.get_mpz_t());
  return lhs == a * b % key.p;
}

// With a = g^k and c = M * y^k, a^x equals y^k, so multiplying c by its inverse leaves M. A
// multiple of p as a would leave nothing to invert.
mpz_class Decrypt(const ElGamalKey& key, const mpz_class& a, const mpz_class& c) {
  mpz_class ax, inverse;
  mpz_powm(ax.get_mpz_t(), a.get_mpz_t(), key.x.get_mpz_t(), key.p.get_mpz_t());
  mpz_invert(inverse.get_mpz_t(), ax.get_mpz_t(), key.p.get_mpz_t());
  return (c * inverse) % key.p;
}

namespace {

Digits Concat(const Digits& a, const Digits& b) {
  Digits out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Digits Normalized(Digits d) {
  while (!d.empty() && d.back() == 0) d.pop_back();
  return d;
}

void PutSignatures(KeyMessage& m, const Signature& a, const Signature& b) {
  m.ra = ToDigits(a.r);
  m.sa = ToDigits(a.s);
  m.rb = ToDigits(b.r);
  m.sb = ToDigits(b.s);
}

}  // namespace

KeyLayout LayoutFor(const ElGamalKey& key, uint32_t transaction) {
  KeyLayout l{ToDigits(key.p), ToDigits(key.g), ToDigits(key.y), 0, 0, 0, transaction, 0};
  l.np = static_cast<int32_t>(l.p.size());
  l.ny = static_cast<int32_t>(l.y.size());
  l.ng = static_cast<int32_t>(l.g.size());
  // Cuts T right after p, so g and y open Vb. A p of 64 digits gives a Va of 5 + 64 = 69. Tests
  // may alter the counts or the cut before packing.
  l.inVa = l.p.size();
  return l;
}

// T runs p, g, y, but the header counts run np, ny, ng; UnpackKeyMessage relies on both orders. A
// cut beyond the end of T is clamped, which leaves Vb empty.
KeyMessage PackKeyMessage(const KeyLayout& l) {
  Digits t = Concat(Concat(l.p, l.g), l.y);
  size_t inVa = std::min(l.inVa, t.size());
  KeyMessage m;
  // The transaction number goes in low half first: 0x00012345 becomes the digits 0x2345, 0x0001.
  m.va = {static_cast<uint16_t>(l.np), static_cast<uint16_t>(l.ny), static_cast<uint16_t>(l.ng),
          static_cast<uint16_t>(l.transaction & 0xffff), static_cast<uint16_t>(l.transaction >> 16)};
  m.va.insert(m.va.end(), t.begin(), t.begin() + static_cast<long>(inVa));
  m.va = Normalized(m.va);
  m.vb = Normalized(Digits(t.begin() + static_cast<long>(inVa), t.end()));
  return m;
}

void SignKeyMessage(KeyMessage& m, const ElGamalKey& signer) {
  PutSignatures(m, Sign(signer, FromDigits(m.va)), Sign(signer, FromDigits(m.vb)));
}

KeyMessage BuildKeyMessage(const KeyLayout& l, const ElGamalKey& signer) {
  KeyMessage m = PackKeyMessage(l);
  SignKeyMessage(m, signer);
  return m;
}

namespace {

P256Key ReadP256(const std::string& path, bool is_private) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  const std::string pem = text.str();
  // The BIO reads from pem in place without copying it, so pem must outlive it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  EVP_PKEY* key = is_private ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
                             : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // A failed parse leaves entries in OpenSSL's per-thread error queue; clearing them keeps a later
  // call from reporting them as its own.
  ERR_clear_error();
  if (key == nullptr) return nullptr;
  if (!EVP_PKEY_is_a(key, "EC")) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return P256Key(key, EVP_PKEY_free);
}

// Hexadecimal text is the form both libraries share. BN_hex2bn allocates the number, and the
// caller owns it.
BIGNUM* ToBn(const mpz_class& v) {
  std::string hex = v.get_str(16);
  BIGNUM* b = nullptr;
  BN_hex2bn(&b, hex.c_str());
  return b;
}

mpz_class FromBn(const BIGNUM* b) {
  char* hex = BN_bn2hex(b);
  mpz_class v(hex, 16);
  OPENSSL_free(hex);
  return v;
}

}  // namespace

const mpz_class& P256Order() {
  static const mpz_class n("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551", 16);
  return n;
}

P256Key NewP256Key() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (key == nullptr) throw std::runtime_error("cannot make a P-256 key");
  return P256Key(key, EVP_PKEY_free);
}

P256Key ReadP256PrivateKey(const std::string& path) { return ReadP256(path, true); }
P256Key ReadP256PublicKey(const std::string& path) { return ReadP256(path, false); }

// The lengths in front of the request and the digits keep two different inputs from running
// together into the same bytes. The letter in the label keeps the 'a' and 'b' signatures from
// standing in for each other.
std::string KeyBytesV2(char which, const std::string& request, uint32_t transaction, const Digits& va,
                       const Digits& vb) {
  std::string input = std::string("cartwell-key-message-v2-") + which;
  // Pushed by itself because a zero byte inside the literal would end the string there.
  input.push_back('\0');
  PutU32(input, static_cast<uint32_t>(request.size()));
  input += request;
  PutU32(input, transaction);
  PutDigits(input, va);
  PutDigits(input, vb);
  return input;
}

void SignP256(const P256Key& key, const std::string& bytes, Digits& r, Digits& s) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // A DER signature on P-256 takes at most 72 bytes: two integers of up to 33 bytes with 2 bytes
  // of header each, and 2 for the sequence.
  unsigned char der[80];
  size_t len = sizeof der;
  const bool ok =
      ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
      EVP_DigestSign(ctx, der, &len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("P-256 signing failed");
  const unsigned char* p = der;
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len));
  if (sig == nullptr) throw std::runtime_error("unreadable P-256 signature");
  mpz_class rv = FromBn(ECDSA_SIG_get0_r(sig)), sv = FromBn(ECDSA_SIG_get0_s(sig));
  ECDSA_SIG_free(sig);
  // For a given r, both s and n - s verify. The lower is kept because P256SignatureHolds refuses
  // the upper half; with n = 23, an s of 15 would become 8.
  if (sv > (P256Order() - 1) / 2) sv = P256Order() - sv;
  r = ToDigits(rv);
  s = ToDigits(sv);
}

bool P256SignatureHolds(const P256Key& key, const std::string& bytes, const Digits& r, const Digits& s) {
  // Sixteen digits hold the full 256 bits, so longer numbers are refused before any conversion.
  if (!key || r.size() > 16 || s.size() > 16) return false;
  const mpz_class rv = FromDigits(r), sv = FromDigits(s);
  if (rv < 1 || rv >= P256Order() || sv < 1 || sv > (P256Order() - 1) / 2) return false;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM *br = ToBn(rv), *bs = ToBn(sv);
  // Once ECDSA_SIG_set0 succeeds, sig owns br and bs and frees them with itself. On failure they
  // still belong to this function, so all three are freed, and the free calls accept null.
  if (sig == nullptr || br == nullptr || bs == nullptr || ECDSA_SIG_set0(sig, br, bs) != 1) {
    ECDSA_SIG_free(sig);
    BN_free(br);
    BN_free(bs);
    return false;
  }
  unsigned char* der = nullptr;
  const int len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (len <= 0) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx, der, static_cast<size_t>(len),
                                   reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(der);
  ERR_clear_error();
  return ok;
}

// Both signatures cover Va and Vb together, so the digits must be final before this runs; a change
// to either one spoils both signatures.
void SignKeyMessageV2(KeyMessage& m, const P256Key& signer, const std::string& request, uint32_t transaction) {
  SignP256(signer, KeyBytesV2('a', request, transaction, m.va, m.vb), m.ra, m.sa);
  SignP256(signer, KeyBytesV2('b', request, transaction, m.va, m.vb), m.rb, m.sb);
}

KeyMessage BuildKeyMessageV2(const KeyLayout& l, const P256Key& signer, const std::string& request) {
  KeyMessage m = PackKeyMessage(l);
  SignKeyMessageV2(m, signer, request, l.transaction);
  return m;
}

std::optional<UnpackedKey> UnpackKeyMessage(const KeyMessage& m) {
  // The header takes five digits, which are read and skipped below without further checks.
  if (m.va.size() < 5) return std::nullopt;
  size_t np = m.va[0], ny = m.va[1], ng = m.va[2];
  Digits t(m.va.begin() + 5, m.va.end());
  t.insert(t.end(), m.vb.begin(), m.vb.end());
  // The counts come from 16-bit digits, so their sum cannot overflow. T may be longer than the
  // sum, and the digits left over are ignored.
  if (ny > np || ng > np || np + ny + ng > t.size() || t.size() > 512) return std::nullopt;
  UnpackedKey k;
  k.enc.p = FromDigits(t.data(), np);
  k.enc.g = FromDigits(t.data() + np, ng);
  k.enc.y = FromDigits(t.data() + np + ng, ny);
  k.transaction = uint32_t(m.va[3]) | (uint32_t(m.va[4]) << 16);
  return k;
}

// Zero digits on top would not alter the signed integers, so the signatures alone would accept
// several spellings of one message; the digit check leaves one.
std::optional<UnpackedKey> CheckKeyMessage(const KeyMessage& m, const ElGamalKey& op) {
  auto normalized = [](const Digits& d) { return !d.empty() && d.back() != 0; };
  for (const Digits* d : {&m.va, &m.vb, &m.ra, &m.sa, &m.rb, &m.sb})
    if (!normalized(*d)) return std::nullopt;
  if (!SignatureHolds(op, FromDigits(m.va), {FromDigits(m.ra), FromDigits(m.sa)}) ||
      !SignatureHolds(op, FromDigits(m.vb), {FromDigits(m.rb), FromDigits(m.sb)}))
    return std::nullopt;
  return UnpackKeyMessage(m);
}

std::optional<UnpackedKey> CheckKeyMessageV2(const KeyMessage& m, const P256Key& op2, const std::string& request) {
  auto normalized = [](const Digits& d) { return !d.empty() && d.back() != 0; };
  for (const Digits* d : {&m.va, &m.vb, &m.ra, &m.sa, &m.rb, &m.sb})
    if (!normalized(*d)) return std::nullopt;
  // Unpacking comes before the signatures here because the transaction number is part of the
  // signed bytes. The key is returned after both signatures hold.
  auto key = UnpackKeyMessage(m);
  if (!key) return std::nullopt;
  const uint32_t t = key->transaction;
  if (!P256SignatureHolds(op2, KeyBytesV2('a', request, t, m.va, m.vb), m.ra, m.sa) ||
      !P256SignatureHolds(op2, KeyBytesV2('b', request, t, m.va, m.vb), m.rb, m.sb))
    return std::nullopt;
  return key;
}

}  // namespace oracle
