#include "cli/args.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "cli/options.h"

namespace authd {

Args::Args(int argc, char** argv, int first, const std::set<std::string>& valued,
           const std::set<std::string>& flags) {
  parse(argc, argv, first, valued, flags);
}

Args::Args(int argc, char** argv, int first, const std::string& command) : command_(command) {
  std::set<std::string> valued, flags;
  for (const OptionSpec* o : options_of(command)) (*o->arg ? valued : flags).insert(o->name);
  parse(argc, argv, first, valued, flags);
}

void Args::parse(int argc, char** argv, int first, const std::set<std::string>& valued,
                 const std::set<std::string>& flags) {
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    if (a.size() < 3 || a.compare(0, 2, "--") != 0) {
      positional_.push_back(a);
      continue;
    }
    std::string name = a.substr(2);
    // "--name=value" as well as "--name value".
    size_t eq = name.find('=');
    std::optional<std::string> inline_value;
    if (eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (values_.count(name)) throw UsageError("option --" + name + " given twice");
    if (flags.count(name)) {
      if (inline_value) throw UsageError("option --" + name + " takes no value");
      values_[name] = "";
    } else if (valued.count(name)) {
      if (inline_value) {
        values_[name] = *inline_value;
        continue;
      }
      if (i + 1 >= argc) throw UsageError("option --" + name + " needs a value");
      values_[name] = argv[++i];
    } else {
      throw UsageError("unknown option --" + name);
    }
  }
}

bool Args::has(const std::string& name) const { return values_.count(name) != 0; }

std::string Args::get(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

long long Args::get_int(const std::string& name, long long fallback, long long min,
                        long long max) const {
  // The fallback is returned without a range check.
  if (!has(name)) return fallback;
  return parse_int(get(name), "--" + name, min, max);
}

long long Args::get_int(const std::string& name, long long min, long long max) const {
  return get_int(name, default_of(command_, name), min, max);
}

long long parse_int(const std::string& text, const std::string& what, long long min,
                    long long max) {
  // The limit of 19 characters includes a minus sign.
  if (text.empty() || text.size() > 19) throw UsageError(what + ": not a number: '" + text + "'");
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] >= '0' && text[i] <= '9') && !(i == 0 && text[i] == '-' && text.size() > 1))
      throw UsageError(what + ": not a number: '" + text + "'");
  // strtoll reports overflow only through errno, so it is cleared first: 9999999999999999999 has
  // 19 digits and passes the checks above, but is caught here.
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno != 0 || v < min || v > max)
    throw UsageError(what + ": " + text + " is outside " + std::to_string(min) + ".." +
                     std::to_string(max));
  return v;
}

}  // namespace authd
