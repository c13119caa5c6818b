// ElGamal with the keys keygen made for this build: the operator's private
// key signs (with GMP) what the built-in verification key must accept, and
// GMP decrypts with the server key what elgamal_encrypt produced.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "elgamal.h"
#include "gmp_bridge.h"
#include "key_file.h"
#include "modarith.h"

namespace {

struct Signature {
  Mpz r, s;
};

// (r, s) with g^m = y^r * r^s (mod p) for a random k coprime to p - 1.
Signature sign(const KeyFile& key, const Mpz& m, gmp_randstate_t rnd) {
  Mpz p(key.numbers.at("p")), g(key.numbers.at("g")), x(key.numbers.at("x")), pm1, k, kinv, gcd;
  mpz_sub_ui(pm1, p, 1);
  do {
    mpz_urandomm(k, rnd, pm1);
    mpz_gcd(gcd, k, pm1);
  } while (mpz_cmp_ui(gcd.get(), 1) != 0 || mpz_cmp_ui(k.get(), 2) < 0);
  Signature sig;
  mpz_powm(sig.r, g, k, p);
  mpz_invert(kinv, k, pm1);
  mpz_mul(sig.s, x, sig.r);
  mpz_sub(sig.s, m, sig.s);
  mpz_mul(sig.s, sig.s, kinv);
  mpz_mod(sig.s, sig.s, pm1);
  return sig;
}

bool verifies(const Mpz& m, const Mpz& r, const Mpz& s) {
  const bignum bm = to_bignum(m), br = to_bignum(r), bs = to_bignum(s);
  return elgamal_verify(&bm, &br, &bs, &verify_p, &verify_y, &verify_g);
}

KeyFile operator_key() {
  const std::string path = CARTWELL_OPERATOR_PRIVKEY_FILE;
  return path.empty() ? KeyFile{} : read_key_file(path);
}

TEST(CryptoElgamalKeygen, BuiltInKeyIsTheOperatorsPublicHalf) {
  const KeyFile key = operator_key();
  if (!key.ok) GTEST_SKIP() << "no operator private key in this build";
  load_verification_key();
  EXPECT_EQ(verify_p.count, 32);
  EXPECT_EQ(hex_of(verify_p), key.numbers.at("p"));
  EXPECT_EQ(hex_of(verify_g), key.numbers.at("g"));
  EXPECT_EQ(hex_of(verify_y), key.numbers.at("y"));
}

// The second built-in key, which version 2 of the exchange verifies with,
// is the operator2 pair's public point, as openssl reads it from the
// private key, and its fingerprint the SHA-256 of the DER public key.
TEST(CryptoElgamalKeygen, SecondBuiltInKeyIsTheOperator2PublicPoint) {
  const std::string path = CARTWELL_OPERATOR_PRIVKEY_2_FILE;
  if (path.empty()) GTEST_SKIP() << "no operator2 private key in this build";
  FILE* p =
      popen(("openssl pkey -in '" + path + "' -pubout -outform DER | od -An -v -tx1 | tr -d ' \\n'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[400] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  const std::string der(buf, n);
  ASSERT_EQ(der.size(), 182u) << der;
  std::string point;
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : kOperatorPoint2) {
    point.push_back(kHex[c >> 4]);
    point.push_back(kHex[c & 15]);
  }
  EXPECT_EQ(der.substr(54), point);
  FILE* q = popen(("openssl pkey -in '" + path + "' -pubout -outform DER | sha256sum").c_str(), "r");
  ASSERT_NE(q, nullptr);
  char digest[80] = {};
  n = fread(digest, 1, sizeof digest - 1, q);
  pclose(q);
  EXPECT_EQ(std::string(digest, 16), kOperatorPoint2Fingerprint);
  EXPECT_STRNE(kOperatorPoint2Fingerprint, kOperatorKeyFingerprint);
}

TEST(CryptoElgamalKeygen, OperatorSignaturesVerifyAndAlteredOnesDoNot) {
  const KeyFile key = operator_key();
  if (!key.ok) GTEST_SKIP() << "no operator private key in this build";
  load_verification_key();
  gmp_randstate_t rnd;
  gmp_randinit_default(rnd);
  gmp_randseed_ui(rnd, 8921);
  const Mpz p(key.numbers.at("p"));
  for (int i = 0; i < 20; ++i) {
    Mpz m;
    mpz_urandomb(m, rnd, 16 * (1 + i % 40));
    const Signature sig = sign(key, m, rnd);
    ASSERT_TRUE(verifies(m, sig.r, sig.s)) << m.hex();
    Mpz m1, r1, s1, zero;
    mpz_add_ui(m1, m, 1);
    mpz_add_ui(r1, sig.r, 1);
    mpz_add_ui(s1, sig.s, 1);
    EXPECT_FALSE(verifies(m1, sig.r, sig.s));
    EXPECT_FALSE(verifies(m, r1, sig.s));
    EXPECT_FALSE(verifies(m, sig.r, s1));
    EXPECT_FALSE(verifies(m, zero, sig.s));
    EXPECT_FALSE(verifies(m, p, sig.s));
  }
  gmp_randclear(rnd);
}

TEST(CryptoElgamalKeygen, EncryptionUnderTheServerKeyDecryptsWithGmp) {
  const KeyFile key = read_key_file(CARTWELL_ENCRYPTION_KEY_FILE);
  if (!key.ok) GTEST_SKIP() << "no server encryption key at " << CARTWELL_ENCRYPTION_KEY_FILE;
  const Mpz p(key.numbers.at("p")), x(key.numbers.at("x"));
  const bignum P = to_bignum(p), G = to_bignum(Mpz(key.numbers.at("g"))),
               Y = to_bignum(Mpz(key.numbers.at("y")));
  // Blocks as the session cuts them: up to ceiling(bits / 8) - 1 bytes,
  // zero bytes at the end included.
  const int block = (nsb(&P) + 7) / 8 - 1;
  std::vector<std::vector<uint8_t>> messages = {
      {1}, {0x41, 0x42, 0x43}, std::vector<uint8_t>(block, 0xff), std::vector<uint8_t>(16, 0)};
  messages.back()[0] = 7;  // trailing zero bytes: an unnormalized number
  for (const auto& bytes : messages) {
    bignum m, a, b;
    bn_from_bytes(bytes.data(), static_cast<int32_t>(bytes.size()), &m);
    elgamal_encrypt(&P, &G, &Y, &m, &a, &b);
    Mpz az(a), bz(b), out;
    mpz_powm(out, az, x, p);  // a^x = y^k
    mpz_invert(out, out, p);
    mpz_mul(out, out, bz);
    mpz_mod(out, out, p);
    Mpz want;
    mpz_import(want, bytes.size(), -1, 1, 0, 0, bytes.data());
    EXPECT_EQ(out.hex(), want.hex()) << bytes.size() << " bytes";
  }
}

}  // namespace
