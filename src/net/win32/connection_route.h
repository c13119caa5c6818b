#pragma once

#include <string>

// How a connection reaches its destination: through the SOCKS 4 proxy
// named here, or straight when there is none. A value its maker reads from
// the stored settings (CSocksSettings::Route), so the socket layer reads
// no settings of its own.
struct ConnectionRoute {
  std::string proxyServer;  // empty: straight to the destination
  int proxyPort = 0;        // 1 to 65535 with a server
};
