#pragma once
// One named value under a registry key, read and written as raw bytes.
#include <windows.h>

#include <string>

#include "registry/registry_key.h"

class CRegistryEntry : public CRegistryKey {
 public:
  // Opens the key as CRegistryKey does (and throws what it throws) and keeps
  // the value's name.
  CRegistryEntry(HKEY root, const std::string& path, const std::string& valueName, RegistryAccess access,
                 REGSAM view = 0);

  // Reads the value into buffer; size holds the buffer's size on entry and the
  // data's size on return, type its registry type. False when the value (or
  // its key) is absent or does not fit. Throws nothing.
  bool Query(void* buffer, DWORD& size, DWORD& type) const;

  // True when the value is there with this registry type, whatever its size.
  bool Holds(DWORD type) const;
  // True when the value is there at all.
  bool Exists() const;

  // Writes the value; throws CRegistryESet when the registry refuses (or the
  // key was opened for reading only).
  void Set(const void* data, DWORD size, DWORD type);

  // Deletes the value; throws CRegistryEDel when it is absent or the registry
  // refuses. Shows nothing: telling the buyer is the caller's business.
  void Delete();

  // Deletes the value; one already gone counts as deleted. Returns the
  // system's code otherwise, and shows nothing.
  LONG Remove();

  const std::string& Name() const { return name; }

 protected:
  std::string name;
};
