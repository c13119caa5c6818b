// ECDSA signature checks over P-256 with SHA-256, by the platform beside
// its SHA-256: CNG (BCryptVerifySignature with BCRYPT_ECDSA_P256_ALGORITHM)
// on Windows, OpenSSL's EVP on Linux. No curve arithmetic of our own.
#pragma once

#include <cstddef>

inline constexpr size_t kP256PointBytes = 64;   // X || Y, big-endian
inline constexpr size_t kP256ScalarBytes = 32;  // r or s, big-endian

// True only for a valid signature (r, s) by the key at point_xy over
// SHA-256(message): r and s in [1, n), the point on the curve, the
// equation holding. message may be null when size is 0. Any failure of the
// platform (no provider, a point it refuses) is false: a check that cannot
// be made never passes.
bool P256VerifySha256(const unsigned char point_xy[64], const unsigned char* message, size_t size,
                      const unsigned char r[32], const unsigned char s[32]);

// 1 <= v < n, v big-endian in 32 bytes.
bool P256ScalarInRange(const unsigned char v[32]);
// s <= (n - 1) / 2: the lower of the two values s and n - s that both make
// a valid signature.
bool P256IsLowS(const unsigned char s[32]);
