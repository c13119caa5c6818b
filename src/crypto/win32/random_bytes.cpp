/*
 * Fills the buffer from the system-preferred CNG generator in chunks of at most 0x10000000 bytes,
 * since the call counts in a 32-bit ULONG while size_t may be wider.
 */
#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <string>

#include "random.h"

void random_bytes(void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    const ULONG chunk = n > 0x10000000 ? 0x10000000 : static_cast<ULONG>(n);
    const NTSTATUS status = BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      throw CRandomError("BCryptGenRandom failed with status " +
                         std::to_string(static_cast<unsigned long>(status)));
    }
    p += chunk;
    n -= chunk;
  }
}
