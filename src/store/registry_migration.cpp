/*
 * Copies a registry branch depth first: each call opens its source key, creates the matching
 * destination, copies the values and then recurses into the subkeys. The source handle stays open
 * until its whole branch is done, because the children are enumerated and opened through it.
 */
#include "store/registry_migration.h"

#include "store/key_handle.h"

namespace {

constexpr DWORD kNameBufferSize = 256;
constexpr DWORD kDataBufferSize = 1000;

bool CreateDestination(const std::string& path, CKeyHandle& key) {
  char keyClass[] = "Application Global Data";
  return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, keyClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                         nullptr, key.out(), nullptr) == ERROR_SUCCESS;
}

}  // namespace

void CopyRegistryValues(HKEY source, HKEY destination) {
  for (DWORD index = 0;; ++index) {
    char name[kNameBufferSize];
    BYTE data[kDataBufferSize];
    // Both sizes are set again for each value, because RegEnumValueA replaces them with the
    // lengths it found.
    DWORD nameSize = kNameBufferSize;
    DWORD dataSize = kDataBufferSize;
    DWORD type = REG_NONE;
    if (RegEnumValueA(source, index, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) return;
    RegSetValueExA(destination, name, 0, type, data, dataSize);
  }
}

void CopyRegistryTree(HKEY parent, const std::string& subkey, const std::string& destinationPath) {
  CKeyHandle source;
  if (RegOpenKeyExA(parent, subkey.c_str(), 0, KEY_ALL_ACCESS, source.out()) != ERROR_SUCCESS) return;
  CKeyHandle destination;
  // Without a destination the value writes could only fail; the subkeys
  // still get their own attempt.
  if (CreateDestination(destinationPath, destination)) CopyRegistryValues(source.get(), destination.get());
  for (DWORD index = 0;; ++index) {
    char child[kNameBufferSize];
    DWORD childSize = kNameBufferSize;
    if (RegEnumKeyExA(source.get(), index, child, &childSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      return;
    // The source child is opened relative to its parent's handle, while the destination is a full
    // path: child "A" of a copy to "X\1.2" goes to "X\1.2\A".
    CopyRegistryTree(source.get(), child, destinationPath + "\\" + child);
  }
}
