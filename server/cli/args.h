// Command-line options of the operator commands: "--name value" (or
// "--name=value") pairs and
// "--flag" switches, checked against what each command accepts.
#pragma once

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace authd {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Args {
 public:
  // Parses argv[first..argc). `valued` options take one value, `flags` none.
  // Throws UsageError for an unknown option, a missing value or a repeat.
  Args(int argc, char** argv, int first, const std::set<std::string>& valued,
       const std::set<std::string>& flags);
  // The options that the table (cli/options.h) gives `command`.
  Args(int argc, char** argv, int first, const std::string& command);

  bool has(const std::string& name) const;
  std::string get(const std::string& name, const std::string& fallback = "") const;
  // The value as an integer in [min, max]; UsageError otherwise.
  long long get_int(const std::string& name, long long fallback, long long min,
                    long long max) const;
  // As above, with the table's default for the command.
  long long get_int(const std::string& name, long long min, long long max) const;
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  void parse(int argc, char** argv, int first, const std::set<std::string>& valued, const std::set<std::string>& flags);
  std::string command_;
  std::map<std::string, std::string> values_;
  std::vector<std::string> positional_;
};

// Parses a decimal integer in [min, max]; UsageError naming `what` otherwise.
long long parse_int(const std::string& text, const std::string& what, long long min,
                    long long max);

}  // namespace authd
