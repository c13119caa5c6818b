/*
 * Converts between CPU lists as text and the kernel's CPU sets, and reads or sets where a thread
 * or process may run. The set from allowed_cpus is what parse_cpu_list checks a request against,
 * and pin applies the result. Malformed input throws UsageError, while failed system queries are
 * reported through return values.
 */
#include "cpu_list.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "cli/args.h"

namespace authd {

cpu_set_t allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // On failure the set is empty, and parse_cpu_list would then refuse every CPU.
  if (sched_getaffinity(0, sizeof set, &set) != 0) CPU_ZERO(&set);
  return set;
}

namespace {

// A CPU number of at most four digits (CPU_SETSIZE is 1024), no sign or space.
int cpu_number(const std::string& text, const std::string& option, const std::string& list) {
  // Four digits keep the value at 9999 or less, so the sum below cannot overflow.
  if (text.empty() || text.size() > 4)
    throw UsageError(option + ": \"" + list + "\" is not a CPU list (numbers and ranges like 0-3,8)");
  int n = 0;
  for (char ch : text) {
    // The cast matters: isdigit is undefined for negative values, which a plain char may hold.
    if (!std::isdigit(static_cast<unsigned char>(ch)))
      throw UsageError(option + ": \"" + list + "\" is not a CPU list (numbers and ranges like 0-3,8)");
    n = n * 10 + (ch - '0');
  }
  if (n >= CPU_SETSIZE) throw UsageError(option + ": CPU " + text + " is beyond what this system can name");
  return n;
}

}  // namespace

cpu_set_t parse_cpu_list(const std::string& text, const std::string& option, const cpu_set_t& allowed) {
  if (text.empty()) throw UsageError(option + " needs a CPU list (numbers and ranges like 0-3,8)");
  if (text.size() > 4096) throw UsageError(option + ": the CPU list is too long");
  cpu_set_t set;
  CPU_ZERO(&set);
  size_t start = 0;
  // The comparison includes the end so that a trailing comma is caught: "0," yields a last, empty
  // item, which cpu_number rejects. For "0-3,8" start goes 0, 4, 6 and the loop stops.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(start, comma - start);
    // Splitting at the first dash leaves "2-3" as the end of "1-2-3" and an empty start for "-3";
    // cpu_number rejects both.
    const size_t dash = item.find('-');
    int first = 0, last = 0;
    if (dash == std::string::npos) {
      first = last = cpu_number(item, option, text);
    } else {
      first = cpu_number(item.substr(0, dash), option, text);
      last = cpu_number(item.substr(dash + 1), option, text);
      if (last < first) throw UsageError(option + ": the range " + item + " runs backwards");
    }
    for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
    start = comma + 1;
  }
  // The whole list is read before any CPU is checked, so that a malformed
  // one is called malformed whichever CPUs this process may use.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set) && !CPU_ISSET(cpu, &allowed))
      throw UsageError(option + ": CPU " + std::to_string(cpu) + " is not one this process may run on (" +
                       format_cpu_list(allowed) + ")");
  return set;
}

// Joins neighbours into runs: CPUs 0, 1, 2, 3 and 8 become "0-3,8".
std::string format_cpu_list(const cpu_set_t& set) {
  std::string out;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    int last = cpu;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    if (!out.empty()) out += ',';
    out += std::to_string(cpu);
    if (last > cpu) out += "-" + std::to_string(last);
    // Resumes after the run just written.
    cpu = last;
  }
  return out.empty() ? "none" : out;
}

bool pin(const cpu_set_t& set, pid_t pid) { return sched_setaffinity(pid, sizeof set, &set) == 0; }

// No value means the file could not be read or has no such line, for instance because the process
// is gone; an empty string means the line was there but blank.
std::optional<std::string> process_cpu_list(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string key = "Cpus_allowed_list:";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    const size_t begin = value.find_first_not_of(" \t");
    return begin == std::string::npos ? std::string() : value.substr(begin);
  }
  return std::nullopt;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "?";
  return one + " " + five + " " + fifteen;
}

}  // namespace authd
