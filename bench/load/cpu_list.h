// CPU lists of the load generator's placement options ("0-3,8,10-11"):
// parsed against the CPUs this process may run on, printed back in the
// same form, and applied to a thread or a child before it execs.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace authd {

// The CPUs the calling thread may run on now.
cpu_set_t allowed_cpus();

// Parses `text` (decimal CPU numbers and inclusive ranges A-B, comma
// separated) into a set. Throws UsageError naming `option` when the text is
// malformed, empty, out of order, too long, or names a CPU outside
// `allowed`.
cpu_set_t parse_cpu_list(const std::string& text, const std::string& option, const cpu_set_t& allowed);

// "0-3,8,10-11"; "none" for an empty set.
std::string format_cpu_list(const cpu_set_t& set);

// Pins the calling thread (0) or process `pid`; false when the kernel refuses.
bool pin(const cpu_set_t& set, pid_t pid = 0);

// What /proc/PID/status says the process may run on (Cpus_allowed_list).
std::optional<std::string> process_cpu_list(pid_t pid);

// The three load averages of /proc/loadavg ("1.23 0.98 0.50"), or "?".
std::string load_average();

}  // namespace authd
