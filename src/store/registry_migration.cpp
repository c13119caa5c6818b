#include "store/registry_migration.h"

#include "store/key_handle.h"

namespace {

constexpr DWORD kNameBufferSize = 256;
constexpr DWORD kDataBufferSize = 1000;

// Values only: the keys below are created from their own full paths.
constexpr REGSAM kDestinationRights = KEY_QUERY_VALUE | KEY_SET_VALUE;

bool CreateDestination(const RegistryPlace& place, const std::string& path, CKeyHandle& key) {
  char keyClass[] = "Application Global Data";
  return RegCreateKeyExA(place.root, path.c_str(), 0, keyClass, REG_OPTION_NON_VOLATILE,
                         kDestinationRights | place.view, nullptr, key.out(), nullptr) == ERROR_SUCCESS;
}

bool Holds(HKEY key, const char* name) {
  return RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

}  // namespace

void CopyRegistryValues(HKEY source, HKEY destination) {
  for (DWORD index = 0;; ++index) {
    char name[kNameBufferSize];
    BYTE data[kDataBufferSize];
    DWORD nameSize = kNameBufferSize;
    DWORD dataSize = kDataBufferSize;
    DWORD type = REG_NONE;
    if (RegEnumValueA(source, index, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) return;
    if (!Holds(destination, name)) RegSetValueExA(destination, name, 0, type, data, dataSize);
  }
}

void CopyRegistryTree(HKEY parent, const std::string& subkey, REGSAM sourceView, const RegistryPlace& destination,
                      const std::string& destinationPath) {
  CKeyHandle source;
  if (RegOpenKeyExA(parent, subkey.c_str(), 0, KEY_READ | sourceView, source.out()) != ERROR_SUCCESS) return;
  CKeyHandle target;
  // Without a destination the value writes could only fail; the subkeys
  // still get their own attempt.
  if (CreateDestination(destination, destinationPath, target)) CopyRegistryValues(source.get(), target.get());
  for (DWORD index = 0;; ++index) {
    char child[kNameBufferSize];
    DWORD childSize = kNameBufferSize;
    if (RegEnumKeyExA(source.get(), index, child, &childSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      return;
    // The source handle is already in its view.
    CopyRegistryTree(source.get(), child, 0, destination, destinationPath + "\\" + child);
  }
}
