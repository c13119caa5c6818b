// ElGamal against a key and signature made with Python integers.
#include <gtest/gtest.h>

#include "bn_hex.h"
#include "elgamal.h"
#include "modarith.h"

namespace {

// A 512-bit prime p, generator g, private x, y = g^x mod p, and a signature
// (r, s) of m: g^m = y^r * r^s (mod p).
const char* const kP = "a5367ad31e06198aad075e86e5da9d1b5250ea78d55cdbba09d988b632c210e69d04ba9d8048a86ff1015e296aaab5a420912a9d3b474c0e87c4a946a6de60b7";
const char* const kG = "14656dbac51ca3b8581b586181ffa3ac042eb06f5a4a9fce94c554cb0e28cfbd1579bed65c0ceb6b1dc70b347bac565bbd01651972fcf068f1bd49fa0458b4f6";
const char* const kX = "6336b27d30223a99092a371672dca687b6d890cd9802c29ffebf19ccc20be798167936933a80f78d2e8f4d04c4a69454965918cce311829de909dbcf6d4ae6c1";
const char* const kY = "511680aad14618ef6fe90e70dbe5c868da204e1f37c2ba7aae413a1e670fff1f0cbd1ce2bbc6f1761337f1234ee641d2500bd5c5bd2b044e2c291d7a14ec961b";
const char* const kM = "6fbe6cfda7751bc8e7f96080460041c28da86237ab3930e342cc2ea8e12ef2c1ada6198cf46476faab571cc0fb6a5e6d4945daad3c137b10c9e824a7bff71";
const char* const kR = "d91f852e60318ce2c478d88b0450ac130f5de75bfce3a2a016c99931fe3c791af480c686a3ebdc2e1d6eddf160c0b485f8d5ddc53d87433e97cf60dce06530b";
const char* const kS = "95fda327d7e4f5917d23be980762c6a42d758ef589adecf785afa816452cdb61b999c9af6e0b301ecdc36fe904249d1573a5cd8f3baae7a075de7c1bdef16a5e";

// Each test parses the hex constants into its own Key, so no test depends on bignums that another
// test has used.
struct Key {
  bignum p = bn_from_hex(kP), g = bn_from_hex(kG), x = bn_from_hex(kX), y = bn_from_hex(kY);
};

// bn_add writes the sum into its first argument, so the addition runs on a copy and the caller's
// value stays fit for the checks that follow.
bignum plus_one(const bignum& v) {
  bignum out = v;
  const bignum one = bn_from_hex("1");
  bn_add(&out, &one);
  return out;
}

TEST(CryptoElgamalKnownAnswer, VerifyAcceptsTheSignatureAndNothingElse) {
  const Key k;
  const bignum m = bn_from_hex(kM), r = bn_from_hex(kR), s = bn_from_hex(kS);
  EXPECT_TRUE(elgamal_verify(&m, &r, &s, &k.p, &k.y, &k.g));
  // Each refusal below changes one operand and keeps the others valid, so a wrong acceptance
  // points at that operand. Zero and p are both 0 mod p as r, which makes y^r * r^s zero, while
  // g^m never is.
  const bignum m1 = plus_one(m), r1 = plus_one(r), s1 = plus_one(s), zero = bn_from_hex("0");
  EXPECT_FALSE(elgamal_verify(&m1, &r, &s, &k.p, &k.y, &k.g));
  EXPECT_FALSE(elgamal_verify(&m, &r1, &s, &k.p, &k.y, &k.g));
  EXPECT_FALSE(elgamal_verify(&m, &r, &s1, &k.p, &k.y, &k.g));
  EXPECT_FALSE(elgamal_verify(&m, &zero, &s, &k.p, &k.y, &k.g));
  EXPECT_FALSE(elgamal_verify(&m, &k.p, &s, &k.p, &k.y, &k.g));
}

// m = b * a^(p - 1 - x) mod p undoes the encryption.
bignum decrypt(const Key& k, const bignum& a, const bignum& b) {
  // Since a^(p - 1) = 1 mod p, the exponent p - 1 - x gives a^(-x) without a modular inverse. With
  // p = 23 and x = 6 it would be 16. Both subtractions work in place on e, and x must stay below p
  // for the result not to go negative.
  bignum e = k.p, t, m;
  const bignum one = bn_from_hex("1");
  bn_sub_from(&e, &one);
  bn_sub_from(&e, &k.x);
  bn_modexp(&a, &e, &k.p, &t);
  // modmult takes no modulus argument: it reduces by the one bn_modexp has just set, so this call
  // has to come after it.
  modmult(&t, &b, &m);
  return m;
}

TEST(CryptoElgamalKnownAnswer, EncryptionDecryptsWithThePrivateKey) {
  const Key k;
  const uint8_t text[] = "card 4111111111111111 exp 12/29, amount 1065";
  bignum m;
  // The - 1 drops the terminating NUL. The 44 bytes left are 352 bits, well under the 512-bit p. A
  // message of p or more would come back reduced mod p and the comparison would fail.
  bn_from_bytes(text, sizeof text - 1, &m);
  bignum a1, b1, a2, b2;
  // The same message is encrypted twice, so that both pairs can be shown to decrypt to it although
  // their first halves differ.
  elgamal_encrypt(&k.p, &k.g, &k.y, &m, &a1, &b1);
  elgamal_encrypt(&k.p, &k.g, &k.y, &m, &a2, &b2);
  EXPECT_EQ(bn_to_hex(decrypt(k, a1, b1)), bn_to_hex(m));
  EXPECT_EQ(bn_to_hex(decrypt(k, a2, b2)), bn_to_hex(m));
  EXPECT_NE(bn_to_hex(a1), bn_to_hex(a2));  // a fresh k each time
}

}  // namespace
