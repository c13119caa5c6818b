#pragma once
// Wine's own reg.exe as an independent witness of what is in the registry.
#include <map>
#include <ostream>
#include <string>

namespace wintest {

struct RegToolValue {
  std::string type;  // "REG_SZ", "REG_DWORD", ...
  std::string data;  // as reg prints it ("0x7" for a DWORD, hex digits for binary)
  bool operator==(const RegToolValue&) const = default;
  friend void PrintTo(const RegToolValue& v, std::ostream* os) { *os << v.type << " \"" << v.data << "\""; }
};

struct RegToolListing {
  bool ok = false;  // reg ran and found the key
  std::string output;
  std::map<std::string, RegToolValue> values;  // the key's own values
};

// Runs `reg.exe query "HKLM\<path>" /reg:32` (the view of the component's
// product root) and parses the values of that key.
RegToolListing RegQuery(const std::string& path);

}  // namespace wintest
