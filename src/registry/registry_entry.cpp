/*
 * Works on one named value through the handle the base class opened, which is null when the key
 * could not be opened for reading or was absent for modifying. Each method settles that case
 * itself: the queries answer false, Set and Delete throw, and Remove reports success.
 */
#include "registry/registry_entry.h"

#include "registry/registry_errors.h"

CRegistryEntry::CRegistryEntry(HKEY rootKey, const std::string& keyPath, const std::string& valueName,
                               RegistryAccess access, REGSAM view)
    : CRegistryKey(rootKey, keyPath, access, view), name(valueName) {}

bool CRegistryEntry::Query(void* buffer, DWORD& size, DWORD& type) const {
  if (!handle) return false;
  // A value too large for buffer also gives false, though size then holds the bytes it needs.
  return RegQueryValueExA(handle, name.c_str(), nullptr, &type, static_cast<BYTE*>(buffer), &size) ==
         ERROR_SUCCESS;
}

bool CRegistryEntry::Holds(DWORD type) const {
  if (!handle) return false;
  BYTE probe[256];
  DWORD probeSize = sizeof probe;
  DWORD present = REG_NONE;
  // A 300-byte value overruns the 256-byte probe and gives ERROR_MORE_DATA, with its type still
  // filled in.
  const LONG r = RegQueryValueExA(handle, name.c_str(), nullptr, &present, probe, &probeSize);
  // Data larger than the probe still tells the value exists, with its type.
  return (r == ERROR_SUCCESS || r == ERROR_MORE_DATA) && present == type;
}

bool CRegistryEntry::Exists() const {
  return handle && RegQueryValueExA(handle, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

void CRegistryEntry::Set(const void* data, DWORD size, DWORD type) {
  if (!handle || RegSetValueExA(handle, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) != ERROR_SUCCESS)
    throw CRegistryESet();
}

LONG CRegistryEntry::Remove() {
  if (!handle) return ERROR_SUCCESS;  // no key, so no value
  const LONG r = RegDeleteValueA(handle, name.c_str());
  return r == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : r;
}

void CRegistryEntry::Delete() {
  // A null handle is treated as a missing value, so both end in the same exception.
  const LONG r = handle ? RegDeleteValueA(handle, name.c_str()) : ERROR_FILE_NOT_FOUND;
  if (r != ERROR_SUCCESS) throw CRegistryEDel();
}
