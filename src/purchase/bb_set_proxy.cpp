// BBSetProxy: the host sets the SOCKS proxy for later purchases, and may let
// the buyer edit it.
#include <cstring>

#include "cartwell.h"
#include "purchase/purchase_guard.h"
#include "purchase/root_settings_step.h"
#include "store/socks_settings.h"

namespace {

void SetProxy(const char* server, int32_t port, int32_t showDialog) {
  SetRegistryRoot();
  CSocksSettings settings;  // loads only: a purchase reads the same way
  // A host that only wants the dialog may pass no server at all. A name too
  // long for the stored text is refused whole: a cut name is another host.
  size_t length = server == nullptr ? 0 : std::strlen(server);
  if (length > 0 && length <= kMaxProxyServerLength) {
    settings.server = server;
    settings.port = port;
    settings.enabled = TRUE;
    settings.Save();
  }
  if (showDialog != 0) settings.Edit();
}

}  // namespace

// Nothing reaches the host: a registry that refuses the values leaves the
// stored settings as the registry has them, and the call just returns.
// While a purchase runs (the host's windows stay live under its dialogs) the
// call does nothing: the settings stay as they are until the purchase ends,
// so a connection never sees them change while it is made, and no second
// dialog of the component opens over the purchase's.
extern "C" void CARTWELL_CALL BBSetProxy(const char* server, int32_t port, int32_t showDialog) {
  if (PurchaseInProgress()) return;
  try {
    SetProxy(server, port, showDialog);
  } catch (...) {
  }
}
