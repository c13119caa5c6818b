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

// Values below HKEY_LOCAL_MACHINE in the 32-bit view (where the component
// keeps its product root in both builds) unless said otherwise; the view
// changes nothing under HKEY_CURRENT_USER\Software.
inline constexpr REGSAM kView32 = KEY_WOW64_32KEY;
inline constexpr REGSAM kView64 = KEY_WOW64_64KEY;
std::optional<RawValue> ReadValue(const std::string& path, const std::string& name, HKEY root = HKEY_LOCAL_MACHINE,
                                  REGSAM view = kView32);
// Creates the key if needed; fails the test when the write is refused.
void WriteValue(const std::string& path, const std::string& name, const RawValue& value, HKEY root = HKEY_LOCAL_MACHINE,
                REGSAM view = kView32);
// Deletes one value; fails the test unless it was there and went.
void DeleteValue(const std::string& path, const std::string& name, HKEY root = HKEY_LOCAL_MACHINE,
                 REGSAM view = kView32);
bool KeyExists(const std::string& path, HKEY root = HKEY_LOCAL_MACHINE, REGSAM view = kView32);
void CreateKey(const std::string& path, bool isVolatile = false, HKEY root = HKEY_LOCAL_MACHINE, REGSAM view = kView32);
void DeleteTree(const std::string& path, HKEY root = HKEY_LOCAL_MACHINE, REGSAM view = kView32);
std::string KeyClass(const std::string& path, HKEY root = HKEY_LOCAL_MACHINE);

// Value names of a key in the order the registry enumerates them.
std::vector<std::string> ValueNames(const std::string& path, HKEY root = HKEY_LOCAL_MACHINE, REGSAM view = kView32);

// A whole tree: key path relative to its top ("" for the top) -> values.
using TreeSnapshot = std::map<std::string, std::map<std::string, RawValue>>;
TreeSnapshot Snapshot(const std::string& path, HKEY root = HKEY_LOCAL_MACHINE, REGSAM view = kView32);

}  // namespace wintest
