#pragma once
// A registry key, opened (or created) by the constructor for reading and
// writing and closed by the destructor.
#include <windows.h>

#include <string>

class CRegistryKey {
 public:
  // Opens root\path, creating it and any missing keys on the way when it does
  // not exist. Throws CRegistryECreate when neither works.
  CRegistryKey(HKEY root, const std::string& path);
  ~CRegistryKey();
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  HKEY Handle() const { return handle; }
  HKEY Root() const { return root; }
  const std::string& Path() const { return path; }

 protected:
  HKEY handle = nullptr;
  HKEY root;
  std::string path;
};
