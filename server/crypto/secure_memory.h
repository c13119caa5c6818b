// Keeping secrets (card data, private keys) out of memory that outlives its
// use, and out of core files: wipes the compiler keeps, GMP's heap blocks
// wiped as they are freed, the stack scratch GMP leaves after decryption.
#pragma once

#include <gmpxx.h>

#include <cstddef>
#include <string>

namespace authd {

// Overwrites n bytes with zeros; the stores are never optimized away.
void wipe_bytes(void* p, size_t n);
// Overwrites the whole capacity of s, not only its size, then clears it.
void wipe_string(std::string& s);

// Overwrites v's limbs and sets it to 0.
void wipe_mpz(mpz_class& v);

// Bytes of stack below the caller's frame that wipe_stack_scratch clears:
// well above what GMP's exponentiation and division take at the largest key
// (it allocates its scratch on the stack up to 64 KiB a call, elsewhere on
// the heap, where the allocator below wipes it).
inline constexpr size_t kStackScratchBytes = 96 * 1024;

// Zeroes kStackScratchBytes of the stack below the calling frame, where the
// integer library's frames and scratch lay during a call just made.
void wipe_stack_scratch();

// Has GMP allocate through functions that wipe every block as it is freed
// or moved by a reallocation. Call once, before any thread uses GMP.
void install_wiping_gmp_allocator();

// What the wiping allocator does on free: wipes the whole block (its usable
// size, at least n) and hands it to release. Exposed for tests.
void wipe_then_release(void* p, size_t n, void (*release)(void*));

// Makes the process non-dumpable (no core file, no ptrace by other users of
// its uid) and sets its core file limit to 0. Returns an empty string, or
// what failed.
std::string disable_core_dumps();

}  // namespace authd
