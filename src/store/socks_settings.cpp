#include "store/socks_settings.h"

#include <cstdint>

#include "registry/registry_dword.h"
#include "registry/registry_entry.h"
#include "registry/registry_errors.h"
#include "registry/registry_string.h"
#include "store/proxy_list.h"

namespace {

constexpr int kHighestPort = 65535;
constexpr char kServerValue[] = "SocksProxyServer";
constexpr char kPortValue[] = "SocksProxyPort";
constexpr char kEnableValue[] = "SocksProxyEnable";

}  // namespace

CSocksSettings::CSocksSettings() {
  if (!LoadOwn()) LoadSystem();
  if (server.empty()) enabled = FALSE;
}

BOOL CSocksSettings::LoadOwn() {
  try {
    // The three values together from the first root that holds a server
    // (the user's, then the machine's), so a port never comes from one
    // store and the server from the other.
    for (const RegistryPlace& place : ProductReadPlaces()) {
      CRegistryString ownServer(place, kServerValue, "");
      if (!ownServer.Exists()) continue;
      server = ownServer.Get();
      if (server.empty()) return FALSE;
      port = static_cast<int>(CRegistryDword(place, kPortValue, 0).Get());
      enabled = CRegistryDword(place, kEnableValue, 0).Get() != 0 ? TRUE : FALSE;
      return TRUE;
    }
  } catch (...) {
  }
  server.clear();
  return FALSE;
}

void CSocksSettings::LoadSystem() {
  try {
    CRegistryEntry proxyEnable(HKEY_CURRENT_USER, kInternetSettingsPath, "ProxyEnable", RegistryAccess::kRead);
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

void CSocksSettings::Save() {
  // A name the registry text cannot hold is refused rather than cut.
  if (server.size() > kMaxProxyServerLength) throw CRegistryESet();
  const RegistryPlace place = ProductWritePlace(kServerValue);
  CRegistryString ownServer(place, kServerValue, "");
  CRegistryDword ownPort(place, kPortValue, 0);
  CRegistryDword ownEnable(place, kEnableValue, 0);
  ownServer.Set(server);
  ownPort.Set(static_cast<std::uint32_t>(port));
  ownEnable.Set(enabled ? 1u : 0u);
}

bool CSocksSettings::UseProxy() const { return enabled && !server.empty() && port >= 1 && port <= kHighestPort; }

ConnectionRoute CSocksSettings::Route() const {
  if (!UseProxy()) return {};
  return {server, port};
}
