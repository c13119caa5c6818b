/*
 * Fills a buffer from getrandom, looping until no bytes remain.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "random.h"

void random_bytes(void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw CRandomError(std::string("getrandom failed: ") + std::strerror(errno));
    }
    // getrandom may deliver fewer bytes than asked; the loop requests the rest.
    p += got;
    n -= static_cast<size_t>(got);
  }
}
