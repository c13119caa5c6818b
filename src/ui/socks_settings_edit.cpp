// The proxy settings edited in their dialog.
#include "store/socks_settings.h"

#include "ui/socks_dialog.h"

void CSocksSettings::Edit() {
  CSocksDialog dialog;
  dialog.server = server;
  dialog.port = port;
  dialog.enabled = enabled ? 1 : 0;
  if (dialog.DoModal() != IDOK) return;
  // A name too long for the stored text is refused whole, as BBSetProxy
  // refuses it: a cut name is another host.
  if (dialog.server.size() > kMaxProxyServerLength) return;
  server = dialog.server;
  port = dialog.port;
  enabled = dialog.enabled == 1 ? TRUE : FALSE;
  Save();
}
