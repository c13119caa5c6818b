#pragma once
// A registry key, opened by the constructor with the least rights its use
// needs and closed by the destructor. A host started without elevation may
// read the machine-wide keys but not write them, so a read never asks for
// more than reading.
#include <windows.h>

#include <string>

enum class RegistryAccess {
  kRead,    // KEY_READ; a key that cannot be opened leaves no handle, and every value reads as absent
  kWrite,   // KEY_SET_VALUE, creating the key (and those above it) when missing
  kModify,  // KEY_SET_VALUE on an existing key only; a missing key leaves no handle
};

class CRegistryKey {
 public:
  // Opens root\path in the registry view given (KEY_WOW64_32KEY, or 0 for
  // the process's own). Throws CRegistryECreate when kWrite can neither open
  // nor create the key, or when kModify finds it but is refused.
  CRegistryKey(HKEY root, const std::string& path, RegistryAccess access, REGSAM view = 0);
  ~CRegistryKey();
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  // Null when a kRead or kModify key was not there to open.
  HKEY Handle() const { return handle; }
  HKEY Root() const { return root; }
  const std::string& Path() const { return path; }

 protected:
  HKEY handle = nullptr;
  HKEY root;
  std::string path;
};
