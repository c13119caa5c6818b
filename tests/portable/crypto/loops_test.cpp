// The inner loop the integer library runs, on Linux and under Wine: the
// known-answer cases of this program run on the mulx/adcx/adox loop wherever
// the processor has it, unless CARTWELL_NO_ADX turns it off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "bn_inner.h"
#include "cpu_features.h"

namespace {

TEST(CryptoLoops, TheFastLoopRunsWhereTheProcessorHasIt) {
  const char* off = std::getenv("CARTWELL_NO_ADX");
  const bool forced_off = off != nullptr && std::string(off) != "" && std::string(off) != "0";
  EXPECT_EQ(bn_fast_loops(), cpu_has_mulx_adx() && !forced_off) << "CARTWELL_NO_ADX=" << (off ? off : "(unset)");
}

// Both loops on one row whose every word carries: the same words out.
TEST(CryptoLoops, BothLoopsGiveTheSameRow) {
  if (!cpu_has_mulx_adx()) GTEST_SKIP() << "no BMI2/ADX on this processor";
#if defined(__x86_64__)
  for (int n = 0; n <= 13; ++n) {
    uint64_t a[13], w1[14], w2[14];
    for (int k = 0; k < n; ++k) {
      a[k] = ~uint64_t{0} - static_cast<uint64_t>(k % 2);
      w1[k] = w2[k] = ~uint64_t{0} - static_cast<uint64_t>(k % 3);
    }
    const uint64_t d = ~uint64_t{0};
    const uint64_t c1 = bn_mac_words_portable(w1, a, n, d);
    const uint64_t c2 = bn_mac_words_adx(w2, a, n, d);
    EXPECT_EQ(c1, c2) << n;
    for (int k = 0; k < n; ++k) EXPECT_EQ(w1[k], w2[k]) << n << " word " << k;
  }
#endif
}

}  // namespace
