// Every option of every command, once: the parser accepts what is here, and
// the usage (-h) and the man page's OPTIONS section are printed from it, so
// the three cannot drift apart. Adding an option is one row.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace authd {

struct OptionSpec {
  const char* command;   // as run: "serve", "catalog", "transactions", ...
  const char* name;      // without the dashes
  const char* arg;       // its value's name ("N", "FILE"); "" for a switch
  const char* fallback;  // the default as the usage shows it; "" for none
  const char* meaning;   // one sentence, no trailing full stop
};

// The table's rows of one command, in their order.
std::vector<const OptionSpec*> options_of(const std::string& command);

// The default of a numeric option, read from the table (so the usage's
// default is the one in force).
long long default_of(const std::string& command, const std::string& name);

// The commands in the order the usage lists them.
const std::vector<std::string>& command_names();

// The usage of one command ("" or an unknown name: all of them), as -h prints it.
void print_usage(std::ostream& out, const std::string& command);

// The man page's OPTIONS section in scdoc, one subsection per command.
void print_man_options(std::ostream& out);

}  // namespace authd
