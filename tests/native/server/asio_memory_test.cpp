// Asio first, before any standard header, as several server files include
// it: the pair Asio uses for its recycled memory (coroutine frames,
// cancellation slots) must be the same here as in a file that includes a
// standard header first, or one file frees with free() what another
// allocated with operator new (the sanitizer build aborted on it).
#include <asio/detail/memory.hpp>

#include <cstdlib>

#include <gtest/gtest.h>

TEST(AuthdAsioMemory, FilesThatIncludeAsioFirstUseTheAlignedAllocPair) {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
  // What aligned_new gives, free() takes back: the pair the other files use.
  void* p = asio::aligned_new(64, 100);
  ASSERT_NE(p, nullptr);
  std::free(p);
#else
  FAIL() << "Asio falls back to operator new/delete in this file";
#endif
}
