#include "crypto/p256_key.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "crypto/key_fingerprint.h"
#include "crypto/keyfile.h"
#include "crypto/secure_memory.h"

namespace authd {

const std::array<uint8_t, 32> kP256Order = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
                                            0xff, 0xff, 0xff, 0xff, 0xff, 0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17,
                                            0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

namespace {

// (n - 1) / 2: the largest low s.
constexpr std::array<uint8_t, 32> kHalfOrder = {0x7f, 0xff, 0xff, 0xff, 0x80, 0x00, 0x00, 0x00, 0x7f, 0xff, 0xff,
                                                0xff, 0xff, 0xff, 0xff, 0xff, 0xde, 0x73, 0x7d, 0x56, 0xd3, 0x8b,
                                                0xcf, 0x42, 0x79, 0xdc, 0xe5, 0x61, 0x7e, 0x31, 0x92, 0xa8};

// Every P-256 SubjectPublicKeyInfo in DER is this, then 04 || X || Y.
constexpr uint8_t kSpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                                   0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
constexpr size_t kSpkiBytes = sizeof kSpkiPrefix + 65;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct SigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Sig = std::unique_ptr<ECDSA_SIG, SigFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// OpenSSL's own reason for the last failure, for the message, and its queue
// emptied so that it does not surface under a later call.
std::string openssl_reason() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string(" (") + buf + ")";
}

[[noreturn]] void fail(const std::string& what) { throw P256KeyError(what + openssl_reason()); }

bool is_p256(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char group[64] = {};
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) != 1) return false;
  return std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "P-256") == 0;
}

// Refuses what is plainly not a PEM key of the wanted kind with words an
// operator can act on, before OpenSSL's own, terser reason.
void check_pem_text(std::string_view pem, const char* begin_line, const char* what) {
  if (pem.substr(0, 9) == "cartwell-")
    throw P256KeyError(std::string("is a key of the earlier ElGamal kind, not a P-256 ") + what);
  if (pem.find(begin_line) == std::string_view::npos)
    throw P256KeyError(std::string("is not a P-256 ") + what + " (no '" + begin_line + "' line)");
}

std::vector<uint8_t> der_of(EVP_PKEY* key) {
  int n = i2d_PUBKEY(key, nullptr);
  if (n <= 0) fail("cannot encode the public key");
  std::vector<uint8_t> out(static_cast<size_t>(n));
  unsigned char* p = out.data();
  if (i2d_PUBKEY(key, &p) != n) fail("cannot encode the public key");
  return out;
}

std::array<uint8_t, 64> point_of(EVP_PKEY* key) {
  std::vector<uint8_t> der = der_of(key);
  if (der.size() != kSpkiBytes || !std::equal(std::begin(kSpkiPrefix), std::end(kSpkiPrefix), der.begin()) ||
      der[sizeof kSpkiPrefix] != 0x04)
    throw P256KeyError("the public key is not an uncompressed P-256 point");
  std::array<uint8_t, 64> out{};
  std::copy(der.begin() + sizeof kSpkiPrefix + 1, der.end(), out.begin());
  return out;
}

std::string pem_of_public(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) fail("cannot write the public key as PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

Bn bn_of(const std::array<uint8_t, 32>& v) {
  Bn b(BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr));
  if (!b) fail("out of memory");
  return b;
}

std::vector<uint8_t> der_signature(const P256Signature& sig) {
  Sig s(ECDSA_SIG_new());
  if (!s) fail("out of memory");
  Bn r = bn_of(sig.r), ss = bn_of(sig.s);
  if (ECDSA_SIG_set0(s.get(), r.get(), ss.get()) != 1) fail("cannot build the signature");
  r.release();
  ss.release();
  int n = i2d_ECDSA_SIG(s.get(), nullptr);
  if (n <= 0) fail("cannot encode the signature");
  std::vector<uint8_t> out(static_cast<size_t>(n));
  unsigned char* p = out.data();
  if (i2d_ECDSA_SIG(s.get(), &p) != n) fail("cannot encode the signature");
  return out;
}

bool less_or_equal(const std::array<uint8_t, 32>& a, const std::array<uint8_t, 32>& b) {
  return !std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

EVP_PKEY* read_public_pem(std::string_view pem) {
  check_pem_text(pem, "-----BEGIN PUBLIC KEY-----", "SubjectPublicKeyInfo PEM public key");
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) fail("out of memory");
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  if (key == nullptr) fail("is not a readable PEM public key");
  if (!is_p256(key)) {
    EVP_PKEY_free(key);
    throw P256KeyError("is not a key on P-256 (prime256v1)");
  }
  return key;
}

}  // namespace

bool p256_in_range(const std::array<uint8_t, 32>& v) {
  bool zero = std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0; });
  return !zero && std::lexicographical_compare(v.begin(), v.end(), kP256Order.begin(), kP256Order.end());
}

bool p256_is_low_s(const std::array<uint8_t, 32>& s) { return less_or_equal(s, kHalfOrder); }

std::string p256_fingerprint_of_der(const std::vector<uint8_t>& der) {
  return fingerprint_hex(std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
}

// ---- P256PrivateKey

P256PrivateKey P256PrivateKey::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (key == nullptr) fail("cannot generate a P-256 key");
  return P256PrivateKey(key);
}

P256PrivateKey P256PrivateKey::from_pem(std::string_view pem) {
  check_pem_text(pem, "-----BEGIN PRIVATE KEY-----", "PKCS#8 PEM private key");
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) fail("out of memory");
  // No pass phrase is ever asked for: an encrypted key fails here.
  auto no_password = [](char*, int, int, void*) -> int { return 0; };
  EVP_PKEY* raw = PEM_read_bio_PrivateKey(bio.get(), nullptr, no_password, nullptr);
  if (raw == nullptr) fail("is not a readable unencrypted PKCS#8 PEM private key");
  P256PrivateKey key(raw);
  if (!is_p256(raw)) throw P256KeyError("is not a key on P-256 (prime256v1)");
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, raw, nullptr));
  if (!ctx || EVP_PKEY_check(ctx.get()) != 1) fail("is not a consistent P-256 key pair");
  return key;
}

P256PrivateKey P256PrivateKey::load_file(const std::string& path) {
  std::string text = read_key_text(path, true);
  try {
    P256PrivateKey key = from_pem(text);
    wipe_string(text);
    return key;
  } catch (const P256KeyError& e) {
    wipe_string(text);
    throw KeyFileError("key file " + path + ": " + e.what());
  }
}

P256PrivateKey::P256PrivateKey(P256PrivateKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }

P256PrivateKey& P256PrivateKey::operator=(P256PrivateKey&& other) noexcept {
  if (this != &other) {
    EVP_PKEY_free(key_);
    key_ = other.key_;
    other.key_ = nullptr;
  }
  return *this;
}

P256PrivateKey::~P256PrivateKey() { EVP_PKEY_free(key_); }

std::string P256PrivateKey::private_pem() const {
  // A memory BIO of the secure kind clears its buffer when freed.
  Bio bio(BIO_new(BIO_s_secmem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    fail("cannot write the private key as PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string P256PrivateKey::public_pem() const { return pem_of_public(key_); }
std::vector<uint8_t> P256PrivateKey::public_der() const { return der_of(key_); }
std::array<uint8_t, 64> P256PrivateKey::public_point() const { return point_of(key_); }
std::string P256PrivateKey::fingerprint() const { return p256_fingerprint_of_der(public_der()); }
P256PublicKey P256PrivateKey::public_key() const { return P256PublicKey::from_point(public_point()); }

P256Signature P256PrivateKey::sign(const uint8_t* message, size_t size) const {
  static const uint8_t kNothing = 0;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key_, nullptr) != 1)
    fail("cannot start a P-256 signature");
  unsigned char der[80];
  size_t der_len = sizeof der;
  if (EVP_DigestSign(ctx.get(), der, &der_len, size == 0 ? &kNothing : message, size) != 1)
    fail("P-256 signing failed");
  const unsigned char* p = der;
  Sig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len)));
  if (!sig) fail("cannot read OpenSSL's signature");
  const BIGNUM* r = ECDSA_SIG_get0_r(sig.get());
  const BIGNUM* s = ECDSA_SIG_get0_s(sig.get());
  P256Signature out{};
  if (BN_bn2binpad(r, out.r.data(), 32) != 32 || BN_bn2binpad(s, out.s.data(), 32) != 32)
    fail("signature value out of range");
  if (!p256_is_low_s(out.s)) {
    // s and n - s both verify; keep the low one.
    Bn n = bn_of(kP256Order), low(BN_new());
    if (!low || BN_sub(low.get(), n.get(), s) != 1 || BN_bn2binpad(low.get(), out.s.data(), 32) != 32)
      fail("cannot normalise s");
  }
  return out;
}

std::vector<uint8_t> P256PrivateKey::sign_der(const uint8_t* message, size_t size) const {
  return der_signature(sign(message, size));
}

// ---- P256PublicKey

P256PublicKey P256PublicKey::from_pem(std::string_view pem) { return P256PublicKey(read_public_pem(pem)); }

P256PublicKey P256PublicKey::load_file(const std::string& path) {
  std::string text = read_key_text(path, false);
  try {
    return from_pem(text);
  } catch (const P256KeyError& e) {
    throw KeyFileError("key file " + path + ": " + e.what());
  }
}

P256PublicKey P256PublicKey::from_point(const std::array<uint8_t, 64>& point_xy) {
  uint8_t der[kSpkiBytes];
  std::copy(std::begin(kSpkiPrefix), std::end(kSpkiPrefix), der);
  der[sizeof kSpkiPrefix] = 0x04;
  std::copy(point_xy.begin(), point_xy.end(), der + sizeof kSpkiPrefix + 1);
  const unsigned char* p = der;
  // Decoding the point checks that it lies on the curve.
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(sizeof der));
  if (key == nullptr) fail("the point is not on P-256");
  return P256PublicKey(key);
}

P256PublicKey::P256PublicKey(P256PublicKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }

P256PublicKey& P256PublicKey::operator=(P256PublicKey&& other) noexcept {
  if (this != &other) {
    EVP_PKEY_free(key_);
    key_ = other.key_;
    other.key_ = nullptr;
  }
  return *this;
}

P256PublicKey::~P256PublicKey() { EVP_PKEY_free(key_); }

std::string P256PublicKey::public_pem() const { return pem_of_public(key_); }
std::vector<uint8_t> P256PublicKey::public_der() const { return der_of(key_); }
std::array<uint8_t, 64> P256PublicKey::public_point() const { return point_of(key_); }
std::string P256PublicKey::fingerprint() const { return p256_fingerprint_of_der(public_der()); }

bool P256PublicKey::verify(const uint8_t* message, size_t size, const P256Signature& sig) const {
  static const uint8_t kNothing = 0;
  if (!p256_in_range(sig.r) || !p256_in_range(sig.s)) return false;
  std::vector<uint8_t> der = der_signature(sig);
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key_, nullptr) != 1)
    fail("cannot start a P-256 check");
  int rc = EVP_DigestVerify(ctx.get(), der.data(), der.size(), size == 0 ? &kNothing : message, size);
  ERR_clear_error();
  return rc == 1;
}

}  // namespace authd
