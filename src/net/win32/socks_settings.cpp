/*
 * Loads the SOCKS proxy settings on construction. The component's own registry values come first;
 * the system's Internet settings are read only when those name no server or cannot be read. Save
 * then writes the outcome back, so a server taken from the system counts as an own one at the next
 * load.
 */
#include "socks_settings.h"

#include <cstdint>

#include "proxy_list.h"
#include "registry/registry_dword.h"
#include "registry/registry_entry.h"
#include "registry/registry_errors.h"
#include "registry/registry_string.h"

namespace {

constexpr int kHighestPort = 65535;

}  // namespace

CSocksSettings::CSocksSettings() {
  if (!LoadOwn()) LoadSystem();
  if (server.empty()) enabled = FALSE;
  Save();
}

BOOL CSocksSettings::LoadOwn() {
  try {
    CRegistryString ownServer("SocksProxyServer", "");
    CRegistryDword ownPort("SocksProxyPort", 0);
    CRegistryDword ownEnable("SocksProxyEnable", 0);
    server = ownServer.Get();
    if (server.empty()) {
      // Port and switch mean nothing without a server, so stale values are zeroed before the
      // system's are tried.
      ownPort.Set(0);
      ownEnable.Set(0);
      return FALSE;
    }
    port = static_cast<int>(ownPort.Get());
    enabled = ownEnable.Get() != 0 ? TRUE : FALSE;
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

void CSocksSettings::LoadSystem() {
  try {
    CRegistryEntry proxyEnable(HKEY_CURRENT_USER, kInternetSettingsPath, "ProxyEnable");
    std::uint32_t number = 0;  // zeroed: a short value leaves no stray bytes
    DWORD size = sizeof(number);
    DWORD type = REG_NONE;
    bool read = proxyEnable.Query(&number, size, type);
    enabled = read && type == REG_DWORD && size == sizeof(number) && number != 0 ? TRUE : FALSE;

    CRegistryString proxyServer(HKEY_CURRENT_USER, kInternetSettingsPath, "ProxyServer");
    SocksEntry entry = FindSocksEntry(proxyServer.Get());
    if (!entry.found) return;
    server = entry.server;
    if (entry.hasPort) port = entry.port;
  } catch (...) {
    // The system's values are optional: what was read so far stays.
  }
}

// The length is tested before the first Set, so a refused name writes none of the three values;
// the exception leaves the constructor.
void CSocksSettings::Save() {
  CRegistryString ownServer("SocksProxyServer", "");
  CRegistryDword ownPort("SocksProxyPort", 0);
  CRegistryDword ownEnable("SocksProxyEnable", 0);
  // A name the registry text cannot hold is refused rather than cut.
  if (server.size() > kMaxProxyServerLength) throw CRegistryESet();
  ownServer.Set(server);
  ownPort.Set(static_cast<std::uint32_t>(port));
  ownEnable.Set(enabled ? 1u : 0u);
}

// The port is loaded and saved unchecked, so its range is tested here: with 0 or 70000 the proxy
// is not used.
bool CSocksSettings::UseProxy() const {
  return enabled && !server.empty() && port >= 1 && port <= kHighestPort;
}
