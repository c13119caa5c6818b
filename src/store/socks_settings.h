// The SOCKS proxy settings: the component's own values under the product
// root (SocksProxyServer, SocksProxyPort, SocksProxyEnable; the user's,
// else the machine's) and, while no server is stored there, the SOCKS entry
// of the system's Internet Settings. Loading writes nothing: only
// BBSetProxy stores them. The socket layer never reads them: the purchase
// layer reads them once and gives each connection their Route().
#pragma once

#include <windows.h>

#include <string>

#include "connection_route.h"

inline constexpr char kInternetSettingsPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// The longest server name a registry text of the component holds.
inline constexpr size_t kMaxProxyServerLength = 255;

class CSocksSettings {
 public:
  // Loads the settings, registry failures absorbed. Writes nothing.
  CSocksSettings();

  // The component's own values; true when they held a server.
  BOOL LoadOwn();
  // Writes the three own values, into the user's product root when it holds
  // a server value already or the machine's cannot be written; throws the
  // registry's exception.
  void Save();
  // Shows the settings dialog with these values and saves what the buyer
  // leaves it with OK; Cancel changes nothing. Defined with the dialogs
  // (src/ui/), so the store itself needs no user interface.
  void Edit();

  // True when connections go through the proxy: enabled, a server, and a
  // port a connection can use (1 to 65535).
  bool UseProxy() const;
  // The way a connection goes with these settings: through the proxy when
  // UseProxy, else straight.
  ConnectionRoute Route() const;

  std::string server;
  int port = 0;
  BOOL enabled = FALSE;

 private:
  void LoadSystem();
};
