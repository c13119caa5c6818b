#include "support/reg_tool.h"

#include <sstream>

#include "support/process_runner.h"

namespace wintest {
namespace {

constexpr char kSeparator[] = "    ";

// One value line: four spaces, name, four spaces, type, four spaces, data.
bool ParseValueLine(const std::string& line, std::string& name, RegToolValue& value) {
  if (line.rfind(kSeparator, 0) != 0) return false;
  const std::string rest = line.substr(4);
  const auto typeAt = rest.find("    REG_");
  if (typeAt == std::string::npos) return false;
  name = rest.substr(0, typeAt);
  const std::string typeAndData = rest.substr(typeAt + 4);
  const auto dataAt = typeAndData.find(kSeparator);
  value.type = typeAndData.substr(0, dataAt);
  value.data = dataAt == std::string::npos ? "" : typeAndData.substr(dataAt + 4);
  return true;
}

}  // namespace

RegToolListing RegQuery(const std::string& path) {
  RegToolListing listing;
  const std::string key = "HKEY_LOCAL_MACHINE\\" + path;
  const ProcessResult run = RunProcess("reg.exe query " + Quote("HKLM\\" + path));
  listing.output = run.output;
  if (!run.started || !run.finished || run.exitCode != 0) return listing;
  std::istringstream lines(run.output);
  std::string line;
  bool inKey = false;
  while (std::getline(lines, line)) {
    if (line.rfind("HKEY_", 0) == 0) {
      // Only the queried key's own block; subkeys are listed after it.
      inKey = line == key;
      continue;
    }
    std::string name;
    RegToolValue value;
    if (inKey && ParseValueLine(line, name, value)) listing.values[name] = value;
  }
  listing.ok = true;
  return listing;
}

}  // namespace wintest
