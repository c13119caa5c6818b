#pragma once
// One named value under a registry key, read and written as raw bytes.
#include <windows.h>

#include <string>

#include "registry/registry_key.h"

class CRegistryEntry : public CRegistryKey {
 public:
  // Opens or creates the key (throws what CRegistryKey throws) and keeps the
  // value's name.
  CRegistryEntry(HKEY root, const std::string& path, const std::string& valueName);

  // Reads the value into buffer; size holds the buffer's size on entry and the
  // data's size on return, type its registry type. False when the value is
  // absent or does not fit. Throws nothing.
  bool Query(void* buffer, DWORD& size, DWORD& type) const;

  // Writes the value; throws CRegistryESet when the registry refuses.
  void Set(const void* data, DWORD size, DWORD type);

  // As Set, but only when the value is absent or stored with another type.
  void SetDefault(const void* data, DWORD size, DWORD type);

  // Deletes the value. On failure shows "Got <code>" in the framework message
  // box and throws CRegistryEDel.
  void Delete();

  const std::string& Name() const { return name; }

 protected:
  std::string name;
};
