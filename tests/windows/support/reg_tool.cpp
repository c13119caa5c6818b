#include "support/reg_tool.h"

#include <sstream>
#include <string>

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
  // Under a heavily loaded Wine, reg.exe now and then ends at once with a
  // failure and no output at all; that says nothing about the registry, so
  // such a run is tried again. A failure with a message is final.
  constexpr int kAttempts = 3;
  ProcessResult run;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    run = RunProcess("reg.exe query " + Quote("HKLM\\" + path) + " /reg:32");
    const bool silentFailure = run.started && run.finished && run.exitCode != 0 && run.output.empty();
    if (!silentFailure) break;
  }
  listing.output = run.output;
  if (!run.started || !run.finished || run.exitCode != 0) {
    listing.output += "\n[reg.exe: started " + std::to_string(run.started) + ", finished " +
                      std::to_string(run.finished) + ", exit code " + std::to_string(run.exitCode) + "]";
    return listing;
  }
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
