// cartwell-authd: the authorization server and its operator commands.
#include <cstring>
#include <exception>
#include <iostream>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "crypto/secure_memory.h"

#ifndef CARTWELL_AUTHD_VERSION
// Used when the build defines no version. It must be a string literal, because the version line
// joins it to its neighbours at compile time.
#define CARTWELL_AUTHD_VERSION "unknown"
#endif

namespace {

// Scans the arguments after the program name without parsing them, so -h counts wherever it
// stands, even where an option's value would.
bool asks_for_help(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    authd::print_usage(std::cerr, "");
    return 2;
  }
  std::string cmd = argv[1];
  if (cmd == "help" || asks_for_help(argc, argv)) {
    // `help serve` and `serve --help` both ask for serve's usage; a bare `help` passes its own
    // name, which matches no command and so gives the full list.
    authd::print_usage(std::cout, cmd == "help" && argc > 2 ? argv[2] : cmd);
    return 0;
  }
  if (cmd == "--version" || cmd == "version") {
    std::cout << "cartwell-authd " CARTWELL_AUTHD_VERSION " (card processor: simulated)\n";
    return 0;
  }
  // Before GMP holds anything: private keys and card data pass through it.
  authd::install_wiping_gmp_allocator();
  // The exit status is the command's own result, 2 for a command line that is wrong, and 1 for
  // another exception, so scripts can tell misuse from failure.
  try {
    if (cmd == "keygen") return authd::run_keygen(argc, argv);
    if (cmd == "serve") return authd::run_serve(argc, argv);
    if (cmd == "catalog") return authd::run_catalog(argc, argv);
    if (cmd == "transactions") return authd::run_transactions(argc, argv);
    if (cmd == "reconcile") return authd::run_reconcile(argc, argv);
    if (cmd == "receipts") return authd::run_receipts(argc, argv);
    if (cmd == "backup") return authd::run_backup(argc, argv);
    if (cmd == "fingerprint") return authd::run_fingerprint(argc, argv);
    if (cmd == "db") return authd::run_db(argc, argv);
    if (cmd == "receipt") return authd::run_receipt(argc, argv);
    std::cerr << "cartwell-authd: unknown command '" << cmd << "'\n";
    authd::print_usage(std::cerr, "");
    return 2;
  } catch (const authd::UsageError& e) {
    std::cerr << "cartwell-authd " << cmd << ": " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "cartwell-authd " << cmd << ": " << e.what() << "\n";
    return 1;
  }
}
