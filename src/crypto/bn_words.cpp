#include <cstdlib>

#include "bn_inner.h"
#include "cpu_features.h"

bool bn_fast_loops() {
  static const bool fast = [] {
    const char* off = std::getenv("CARTWELL_NO_ADX");
    if (off != nullptr && off[0] != '\0' && !(off[0] == '0' && off[1] == '\0')) return false;
    return cpu_has_mulx_adx();
  }();
  return fast;
}
