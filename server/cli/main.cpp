// cartwell-authd: the authorization server and its operator commands.
#include <cstring>
#include <exception>
#include <iostream>

#include "cli/args.h"
#include "cli/commands.h"
#include "crypto/secure_memory.h"

namespace {

const char kUsage[] =
    "usage: cartwell-authd COMMAND [options]\n"
    "  keygen [--out DIR] [--operator-only | --encryption-only] [--encryption-bits N] [--force]\n"
    "  serve --keys DIR | --operator-key FILE --encryption-key FILE  [--db PATH]\n"
    "        [--listen ADDR] [--port N] [--threads N] [--max-connections N]\n"
    "        [--timeout SECONDS] [--min-version N] [--max-request-bytes N]\n"
    "        [--acquirer-statement FILE]\n"
    "        [--log-level debug|info|warn|error] [--log-format text|json] [--metrics [ADDR:]PORT]\n"
    "  catalog add VENDOR PRODUCT PRICE_CENTS [--disabled] [--db PATH]\n"
    "  catalog set VENDOR PRODUCT [--price CENTS] [--enabled | --disabled] [--db PATH]\n"
    "  catalog remove VENDOR PRODUCT [--db PATH]\n"
    "  catalog list [--db PATH]\n"
    "  transactions list [--vendor V] [--product P] [--since T] [--until T] [--pending] [--db PATH]\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  // Before GMP holds anything: private keys and card data pass through it.
  authd::install_wiping_gmp_allocator();
  std::string cmd = argv[1];
  try {
    if (cmd == "keygen") return authd::run_keygen(argc, argv);
    if (cmd == "serve") return authd::run_serve(argc, argv);
    if (cmd == "catalog") return authd::run_catalog(argc, argv);
    if (cmd == "transactions") return authd::run_transactions(argc, argv);
    if (cmd == "help" || cmd == "--help") {
      std::cout << kUsage;
      return 0;
    }
    std::cerr << "cartwell-authd: unknown command '" << cmd << "'\n" << kUsage;
    return 2;
  } catch (const authd::UsageError& e) {
    std::cerr << "cartwell-authd " << cmd << ": " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "cartwell-authd " << cmd << ": " << e.what() << "\n";
    return 1;
  }
}
