// Prints the man page's OPTIONS section from the options table; run by the
// build, which puts it into cartwell-authd.8 (never installed).
#include <iostream>

#include "cli/options.h"

int main() {
  authd::print_man_options(std::cout);
  return std::cout.good() ? 0 : 1;
}
