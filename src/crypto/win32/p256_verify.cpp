#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "p256_verify.h"
#include "sha256.h"

// CNG from Windows Vista on: BCryptImportKeyPair takes the point as an
// ECCPUBLIC blob, BCryptVerifySignature the digest and r || s.
namespace {

BCRYPT_ALG_HANDLE EcdsaProvider() {
  // Opened once for the process, as the SHA-256 provider is; null when the
  // platform has none, and then every check fails.
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    return BCryptOpenAlgorithmProvider(&h, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0 ? nullptr : h;
  }();
  return provider;
}

class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() {
    if (handle_ != nullptr) BCryptDestroyKey(handle_);
  }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  BCRYPT_KEY_HANDLE* Out() { return &handle_; }
  BCRYPT_KEY_HANDLE Get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

}  // namespace

bool P256VerifySha256(const unsigned char point_xy[64], const unsigned char* message, size_t size,
                      const unsigned char r[32], const unsigned char s[32]) {
  // CNG's own range checks are not promised anywhere; these are.
  if (!P256ScalarInRange(r) || !P256ScalarInRange(s)) return false;
  BCRYPT_ALG_HANDLE provider = EcdsaProvider();
  if (provider == nullptr) return false;

  unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + kP256PointBytes];
  BCRYPT_ECCKEY_BLOB header;
  header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  header.cbKey = 32;
  std::memcpy(blob, &header, sizeof header);
  std::memcpy(blob + sizeof header, point_xy, kP256PointBytes);
  KeyHandle key;
  if (BCryptImportKeyPair(provider, nullptr, BCRYPT_ECCPUBLIC_BLOB, key.Out(), blob, sizeof blob, 0) < 0) return false;

  Sha256Digest digest;
  try {
    digest = sha256(message, size);
  } catch (const CDigestError&) {
    return false;
  }
  unsigned char signature[2 * kP256ScalarBytes];
  std::memcpy(signature, r, kP256ScalarBytes);
  std::memcpy(signature + kP256ScalarBytes, s, kP256ScalarBytes);
  return BCryptVerifySignature(key.Get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()), signature,
                               sizeof signature, 0) == 0;
}
