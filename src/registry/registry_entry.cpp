/*
 * Reads, writes and deletes one named value through the key handle that the base class opened.
 * Query reports failure by its result, while the writing and deleting calls throw.
 */
#include "registry/registry_entry.h"

#include <cstdio>

#include "framework/message_box.h"
#include "registry/registry_errors.h"

CRegistryEntry::CRegistryEntry(HKEY root, const std::string& path, const std::string& valueName)
    : CRegistryKey(root, path), name(valueName) {}

bool CRegistryEntry::Query(void* buffer, DWORD& size, DWORD& type) const {
  return RegQueryValueExA(handle, name.c_str(), nullptr, &type, static_cast<BYTE*>(buffer), &size) ==
         ERROR_SUCCESS;
}

void CRegistryEntry::Set(const void* data, DWORD size, DWORD type) {
  if (RegSetValueExA(handle, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) != ERROR_SUCCESS)
    throw CRegistryESet();
}

void CRegistryEntry::SetDefault(const void* data, DWORD size, DWORD type) {
  BYTE probe[256];
  DWORD probeSize = sizeof probe;
  DWORD present = REG_NONE;
  const LONG r = RegQueryValueExA(handle, name.c_str(), nullptr, &present, probe, &probeSize);
  // Data larger than the probe still tells the value exists, with its type.
  const bool exists = r == ERROR_SUCCESS || r == ERROR_MORE_DATA;
  // A REG_SZ found where a REG_DWORD is expected is overwritten with the default, while a value of
  // the right type is kept whatever its data.
  if (exists && present == type) return;
  Set(data, size, type);
}

void CRegistryEntry::Delete() {
  const LONG r = RegDeleteValueA(handle, name.c_str());
  // Deleting an absent value is a failure too: the call returns 2 (ERROR_FILE_NOT_FOUND), so the
  // box reads "Got 2" before the throw.
  if (r == ERROR_SUCCESS) return;
  char text[32];
  std::snprintf(text, sizeof text, "Got %ld", static_cast<long>(r));
  framework::FrameworkMessageBox(text, MB_OK);
  throw CRegistryEDel();
}
