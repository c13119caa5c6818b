#include "store/receipt_store.h"

#include <windows.h>

#include <vector>

#include "registry/registry_root.h"
#include "wire_layout.h"

namespace {

std::string Escaped(const std::string& raw) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : raw) {
    if (c > 0x20 && c < 0x7f && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string ReceiptsPath() { return ProductRootKeyPath() + "\\" + kReceiptsKey; }

// The value's bytes from one place; nothing when it is not there or not a
// receipt-sized REG_BINARY.
std::optional<std::string> ReadFrom(const RegistryPlace& place, const std::string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(place.root, ReceiptsPath().c_str(), 0, KEY_QUERY_VALUE | place.view, &key) != ERROR_SUCCESS)
    return std::nullopt;
  std::vector<char> bytes(static_cast<size_t>(wire::kMaxReceiptBytes));
  DWORD type = REG_NONE;
  DWORD size = static_cast<DWORD>(bytes.size());
  const LONG r = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_BINARY || size == 0) return std::nullopt;
  return std::string(bytes.data(), size);
}

bool WriteTo(const RegistryPlace& place, const std::string& name, const std::string& receipt) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(place.root, ReceiptsPath().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE | place.view, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const LONG r = RegSetValueExA(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(receipt.data()),
                                static_cast<DWORD>(receipt.size()));
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

}  // namespace

std::string ReceiptValueName(const std::string& vendor, const std::string& product) {
  return Escaped(vendor) + " " + Escaped(product);
}

bool SaveReceipt(const std::string& vendor, const std::string& product, const std::string& receipt) {
  if (receipt.empty() || receipt.size() > static_cast<size_t>(wire::kMaxReceiptBytes)) return false;
  const std::string name = ReceiptValueName(vendor, product);
  // A receipt the user's root holds would hide a newer one in the machine's.
  if (ReadFrom(kUserPlace, name) || !CanWriteMachineRoot()) return WriteTo(kUserPlace, name, receipt);
  return WriteTo(kMachinePlace, name, receipt) || WriteTo(kUserPlace, name, receipt);
}

std::optional<std::string> LoadReceipt(const std::string& vendor, const std::string& product) {
  const std::string name = ReceiptValueName(vendor, product);
  for (const RegistryPlace& place : ProductReadPlaces()) {
    if (auto found = ReadFrom(place, name)) return found;
  }
  return std::nullopt;
}
