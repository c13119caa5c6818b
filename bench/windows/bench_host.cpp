/*
 * Gives the Buy benchmarks a known starting state: the product's registry root is wiped and
 * rebuilt around one server address and one buyer, and the component is loaded by full path.
 */
#include "bench_host.h"

#include "buyer/scripted_buyer.h"

namespace benchhost {

namespace {

constexpr char kRoot[] = "Software\\Halvorn\\Zorin\\1.2";

// Empties root\kRoot in the view given; RegDeleteTree itself takes no view.
void DeleteRoot(HKEY root, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, kRoot, 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS) return;
  // With no subkey named, this clears the key's contents but leaves the key itself, which
  // RegDeleteKeyExA then removes.
  RegDeleteTreeA(key, nullptr);
  RegCloseKey(key);
  RegDeleteKeyExA(root, kRoot, view, 0);
}

}  // namespace

bool PrepareStore(const std::string& server) {
  DeleteRoot(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY);
  DeleteRoot(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY);
  // HKEY_CURRENT_USER\Software is shared by both registry views, so one pass is enough.
  DeleteRoot(HKEY_CURRENT_USER, 0);
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRoot, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key,
                      nullptr) != 0)
    return false;
  RegSetValueExA(key, "AuthServerHost", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                 static_cast<DWORD>(server.size() + 1));
  const DWORD off = 0;
  // Names under .invalid never resolve, so a proxy lookup made despite the zero flag would fail.
  const char none[] = "proxy.invalid";
  RegSetValueExA(key, "SocksProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(none), sizeof none);
  RegSetValueExA(key, "SocksProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
  RegCloseKey(key);
  return buyer::StoreReturningBuyer(kPassword, "Bench Buyer");
}

// *dll is set before the load, so callers can name the path when it fails: C:\b\x.exe gives
// C:\b\cartwell.dll.
HMODULE LoadComponentBesideThisProgram(std::string* dll) {
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  *dll = self;
  *dll = dll->substr(0, dll->find_last_of("\\/") + 1) + "cartwell.dll";
  return LoadLibraryA(dll->c_str());
}

}  // namespace benchhost
