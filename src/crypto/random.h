// The system's cryptographically secure random generator:
// BCryptGenRandom on Windows, getrandom on Linux.
#pragma once

#include <cstddef>
#include <stdexcept>

class CRandomError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fills buf with n random bytes. Throws CRandomError when the system
// generator fails; there is no weaker fallback.
void random_bytes(void* buf, size_t n);
