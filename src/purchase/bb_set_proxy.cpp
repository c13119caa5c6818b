// BBSetProxy: sets the SOCKS proxy. So far it sets the registry root; the
// proxy settings build on it.
#include "cartwell.h"
#include "purchase/root_settings_step.h"

extern "C" void CARTWELL_CALL BBSetProxy(const char*, int32_t, int32_t) { SetRegistryRoot(); }
