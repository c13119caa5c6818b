#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <string>

#include "sha256.h"

// CNG's hash object calls (Windows Vista and later) rather than the one-call
// BCryptHash, which Windows has only from Windows 10 on: the component is
// built for Windows 7, and an import it cannot find would keep it from
// loading at all.
namespace {

[[noreturn]] void Fail(const char* call, NTSTATUS status) {
  throw CDigestError(std::string(call) + " (SHA256) failed with status " +
                     std::to_string(static_cast<unsigned long>(status)));
}

// The provider is opened once and kept for the process: opening one is the
// costly part of a CNG hash.
BCRYPT_ALG_HANDLE Sha256Provider() {
  static NTSTATUS openStatus = 0;
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    openStatus = BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    return openStatus < 0 ? nullptr : h;
  }();
  if (provider == nullptr) Fail("BCryptOpenAlgorithmProvider", openStatus);
  return provider;
}

class HashObject {
 public:
  explicit HashObject(BCRYPT_ALG_HANDLE provider) {
    // No object buffer given: CNG allocates and frees the hash object itself.
    const NTSTATUS status = BCryptCreateHash(provider, &handle_, nullptr, 0, nullptr, 0, 0);
    if (status < 0) Fail("BCryptCreateHash", status);
  }
  ~HashObject() { BCryptDestroyHash(handle_); }
  HashObject(const HashObject&) = delete;
  HashObject& operator=(const HashObject&) = delete;
  BCRYPT_HASH_HANDLE Get() const { return handle_; }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

}  // namespace

Sha256Digest sha256(const void* data, size_t n) {
  HashObject hash(Sha256Provider());
  auto* p = static_cast<UCHAR*>(const_cast<void*>(data));
  while (n > 0) {
    const ULONG chunk = n > 0x10000000 ? 0x10000000 : static_cast<ULONG>(n);
    const NTSTATUS status = BCryptHashData(hash.Get(), p, chunk, 0);
    if (status < 0) Fail("BCryptHashData", status);
    p += chunk;
    n -= chunk;
  }
  Sha256Digest out{};
  const NTSTATUS status = BCryptFinishHash(hash.Get(), out.data(), static_cast<ULONG>(out.size()), 0);
  if (status < 0) Fail("BCryptFinishHash", status);
  return out;
}
