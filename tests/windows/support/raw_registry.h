#pragma once
// Registry access straight through the API, to set up and check what the
// classes under test do without using them.
#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace wintest {

struct RawValue {
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> data;
  bool operator==(const RawValue&) const = default;
};
void PrintTo(const RawValue& value, std::ostream* os);

RawValue Text(const std::string& text);  // REG_SZ, no terminating zero
RawValue TextWithZero(const std::string& text);
// A text as the component's classes leave it: the system adds the zero to
// every non-empty text they write.
RawValue StoredText(const std::string& text);
RawValue Dword(std::uint32_t number);
RawValue Binary(std::vector<std::uint8_t> bytes);

// Values below HKEY_LOCAL_MACHINE unless said otherwise.
std::optional<RawValue> ReadValue(const std::string& path, const std::string& name, HKEY root = HKEY_LOCAL_MACHINE);
// Creates the key if needed; fails the test when the write is refused.
void WriteValue(const std::string& path, const std::string& name, const RawValue& value);
bool KeyExists(const std::string& path);
void CreateKey(const std::string& path, bool isVolatile = false);
void DeleteTree(const std::string& path);
std::string KeyClass(const std::string& path);

// Value names of a key in the order the registry enumerates them.
std::vector<std::string> ValueNames(const std::string& path);

// A whole tree: key path relative to its top ("" for the top) -> values.
using TreeSnapshot = std::map<std::string, std::map<std::string, RawValue>>;
TreeSnapshot Snapshot(const std::string& path);

}  // namespace wintest
