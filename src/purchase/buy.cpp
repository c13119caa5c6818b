// Buy: the component's main operation. So far it sets the registry root; the
// purchase itself is carried by the flow that builds on it.
#include "cartwell.h"
#include "purchase/root_settings_step.h"

extern "C" int32_t CARTWELL_CALL Buy(const char*, const char*, const char*, int32_t, const char*) {
  SetRegistryRoot();
  return 0;
}
