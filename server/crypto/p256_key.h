// ECDSA over P-256 with SHA-256, through OpenSSL's EVP interface: the
// operator key of the exchange's version 2 and the receipt key. OpenSSL
// makes the nonces and signs in constant time; nothing here does its own
// arithmetic.
//
// Key files are OpenSSL's own formats, so that `openssl` reads them too:
// the private key as PKCS#8 PEM ("-----BEGIN PRIVATE KEY-----", 0600), the
// public key as SubjectPublicKeyInfo PEM ("-----BEGIN PUBLIC KEY-----").
// A fingerprint is the first 16 hex digits of SHA-256 over the public key's
// DER SubjectPublicKeyInfo, as the build prints it for the key it carries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace authd {

class P256KeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// r and s, each big-endian in 32 bytes. Signatures made here have
// s <= (n - 1) / 2 (low s): of the two values that verify, the one a
// verifier that wants a single encoding accepts.
struct P256Signature {
  std::array<uint8_t, 32> r, s;
};

class P256PublicKey;

class P256PrivateKey {
 public:
  // A fresh key from OpenSSL's random source. Throws P256KeyError.
  static P256PrivateKey generate();
  // A PKCS#8 PEM private key on P-256. Throws P256KeyError saying what it is
  // instead (not PEM, another curve or algorithm, an encrypted key).
  static P256PrivateKey from_pem(std::string_view pkcs8_pem);
  // The same from a file, refused (KeyFileError) when it is readable or
  // writable by group or others, as every private key file is.
  static P256PrivateKey load_file(const std::string& path);

  P256PrivateKey(P256PrivateKey&& other) noexcept;
  P256PrivateKey& operator=(P256PrivateKey&& other) noexcept;
  P256PrivateKey(const P256PrivateKey&) = delete;
  P256PrivateKey& operator=(const P256PrivateKey&) = delete;
  ~P256PrivateKey();

  std::string private_pem() const;               // PKCS#8 PEM; the caller wipes it
  std::string public_pem() const;                // SubjectPublicKeyInfo PEM
  std::vector<uint8_t> public_der() const;       // DER SubjectPublicKeyInfo (91 bytes)
  std::array<uint8_t, 64> public_point() const;  // X || Y, big-endian
  std::string fingerprint() const;               // 16 lowercase hex digits
  P256PublicKey public_key() const;

  // ECDSA with SHA-256 over the message, s normalised to the low half.
  // Any number of threads may sign with one key at once.
  P256Signature sign(const uint8_t* message, size_t size) const;
  // The same signature DER-encoded (what `openssl dgst -verify` reads).
  std::vector<uint8_t> sign_der(const uint8_t* message, size_t size) const;

 private:
  explicit P256PrivateKey(EVP_PKEY* key) : key_(key) {}
  EVP_PKEY* key_ = nullptr;
};

class P256PublicKey {
 public:
  // A SubjectPublicKeyInfo PEM public key on P-256. Throws P256KeyError.
  static P256PublicKey from_pem(std::string_view spki_pem);
  static P256PublicKey load_file(const std::string& path);
  // X || Y big-endian; throws P256KeyError for a point not on the curve.
  static P256PublicKey from_point(const std::array<uint8_t, 64>& point_xy);

  P256PublicKey(P256PublicKey&& other) noexcept;
  P256PublicKey& operator=(P256PublicKey&& other) noexcept;
  P256PublicKey(const P256PublicKey&) = delete;
  P256PublicKey& operator=(const P256PublicKey&) = delete;
  ~P256PublicKey();

  std::string public_pem() const;
  std::vector<uint8_t> public_der() const;
  std::array<uint8_t, 64> public_point() const;
  std::string fingerprint() const;

  // True only for a valid signature by this key over SHA-256(message), r and
  // s in [1, n). High s is accepted here; the caller decides whether it wants
  // only low s (p256_is_low_s).
  bool verify(const uint8_t* message, size_t size, const P256Signature& sig) const;

 private:
  friend class P256PrivateKey;
  explicit P256PublicKey(EVP_PKEY* key) : key_(key) {}
  EVP_PKEY* key_ = nullptr;
};

// The group order n of P-256, big-endian.
extern const std::array<uint8_t, 32> kP256Order;
// s <= (n - 1) / 2.
bool p256_is_low_s(const std::array<uint8_t, 32>& s);
// 1 <= v < n.
bool p256_in_range(const std::array<uint8_t, 32>& v);
// 16 lowercase hex digits of SHA-256 over a DER public key.
std::string p256_fingerprint_of_der(const std::vector<uint8_t>& der);

}  // namespace authd
