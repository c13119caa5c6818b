// cartwell-authd: the authorization server and its operator commands.
#include <cstring>
#include <exception>
#include <iostream>

#include "cli/args.h"
#include "cli/commands.h"
#include "crypto/secure_memory.h"

#ifndef CARTWELL_AUTHD_VERSION
#define CARTWELL_AUTHD_VERSION "unknown"
#endif

namespace {

struct CommandUsage {
  const char* command;
  const char* text;
};

const CommandUsage kUsage[] = {
    {"keygen",
     "  keygen [--out DIR] [--operator-only | --operator2-only | --encryption-only] [--encryption-bits N] [--force]\n"},
    {"serve",
     "  serve --keys DIR | --operator-key FILE --encryption-key FILE  [--db PATH]\n"
     "        [--listen ADDR] [--port N] [--threads N] [--max-connections N]\n"
     "        [--timeout SECONDS] [--request-timeout SECONDS] [--min-version N]\n"
     "        [--max-request-bytes N] [--max-per-address N] [--request-rate N]\n"
     "        [--request-burst N] [--acquirer-statement FILE]\n"
     "        [--operator-key-2 FILE] [--min-protocol 1|2] [--ack-timeout SECONDS]\n"
     "        [--capture-timeout SECONDS]\n"},
    {"catalog",
     "  catalog add VENDOR PRODUCT PRICE_CENTS [--disabled] [--db PATH]\n"
     "  catalog set VENDOR PRODUCT [--price CENTS] [--enabled | --disabled] [--db PATH]\n"
     "  catalog remove VENDOR PRODUCT [--db PATH]\n"
     "  catalog list [--format tsv|csv|json] [--db PATH]\n"},
    {"transactions",
     "  transactions list [--vendor V] [--product P] [--since T] [--until T] [--pending]\n"
     "        [--result CODE|pending] [--state STATE] [--protocol 1|2] [--format tsv|csv|json] [--db PATH]\n"
     "        columns: id transaction time vendor product amount_cents brand last4 expiry mode\n"
     "                 result result_name protocol state\n"
     "        STATE: captured unacknowledged voiding voided pending rejected refused\n"},
    {"backup", "  backup --out FILE [--db PATH]\n"},
    {"db", "  db migrate [--db PATH]\n"},
    {"fingerprint", "  fingerprint KEYFILE\n"},
};

const char kFooter[] =
    "Options take their value as --opt VALUE or --opt=VALUE; -h or --help after any command shows its usage.\n"
    "PATH defaults to $STATE_DIRECTORY/ledger.db, else /var/lib/cartwell-authd/ledger.db; a\n"
    "postgresql://USER@HOST:PORT/DBNAME URI names a PostgreSQL database instead (its password\n"
    "only in PGPASSWORD or a passfile, never in the URI; make its schema with db migrate).\n"
    "Charges go to the built-in simulated card processor: no card is ever charged.\n";

void print_usage(std::ostream& out, const std::string& command) {
  out << "usage: cartwell-authd COMMAND [options]\n";
  bool any = false;
  for (const auto& u : kUsage)
    if (command == u.command) {
      out << u.text;
      any = true;
    }
  if (!any) {
    for (const auto& u : kUsage) out << u.text;
    out << "  --version\n";
  }
  out << kFooter;
}

bool asks_for_help(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    print_usage(std::cerr, "");
    return 2;
  }
  std::string cmd = argv[1];
  if (cmd == "help" || asks_for_help(argc, argv)) {
    print_usage(std::cout, cmd == "help" && argc > 2 ? argv[2] : cmd);
    return 0;
  }
  if (cmd == "--version" || cmd == "version") {
    std::cout << "cartwell-authd " CARTWELL_AUTHD_VERSION " (card processor: simulated)\n";
    return 0;
  }
  // Before GMP holds anything: private keys and card data pass through it.
  authd::install_wiping_gmp_allocator();
  try {
    if (cmd == "keygen") return authd::run_keygen(argc, argv);
    if (cmd == "serve") return authd::run_serve(argc, argv);
    if (cmd == "catalog") return authd::run_catalog(argc, argv);
    if (cmd == "transactions") return authd::run_transactions(argc, argv);
    if (cmd == "backup") return authd::run_backup(argc, argv);
    if (cmd == "fingerprint") return authd::run_fingerprint(argc, argv);
    if (cmd == "db") return authd::run_db(argc, argv);
    std::cerr << "cartwell-authd: unknown command '" << cmd << "'\n";
    print_usage(std::cerr, "");
    return 2;
  } catch (const authd::UsageError& e) {
    std::cerr << "cartwell-authd " << cmd << ": " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "cartwell-authd " << cmd << ": " << e.what() << "\n";
    return 1;
  }
}
