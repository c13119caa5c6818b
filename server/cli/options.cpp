/*
 * Keeps the command line's options and usage texts in two constant tables and prints the -h text
 * and the man page's option list from them. options_of picks one command's rows from the option
 * table; the usage printer, the man printer, the numeric default lookup and the check for --db all
 * go through it. The command table sets the order in which commands appear and supplies the
 * synopsis and notes that option rows cannot hold. The two tables are joined only by the command's
 * name as text, so a row whose command has no entry in the command table is left out of both
 * printouts.
 */
#include "cli/options.h"

#include <cstring>
#include <stdexcept>

#include "cli/args.h"

namespace authd {
namespace {

// The ledger's default, said once for every command that takes --db.
#define CW_DB_DEFAULT "$STATE_DIRECTORY/ledger.db, else /var/lib/cartwell-authd/ledger.db"

// Each row is command, name, value name, default, meaning. The order of a command's rows is the
// order in which they are printed. The default is display text, so it may be a phrase such as "one
// per core", except where default_of is asked for it: there it must be a number. The meaning
// carries no closing full stop, because the man page adds one after the default.
const OptionSpec kOptions[] = {
    {"keygen", "out", "DIR", ".", "the folder for the key files, made with its missing parents (0755)"},
    {"keygen", "operator-only", "", "", "make only the two operator key pairs"},
    {"keygen", "operator2-only", "", "", "make only the version-2 operator pair (for a folder made before it)"},
    {"keygen", "encryption-only", "", "", "make only the encryption key (to rotate it: with --force)"},
    {"keygen", "receipt-only", "", "", "make only the receipt key pair (for a folder made before it)"},
    {"keygen", "encryption-bits", "N", "2048", "the encryption key's size, 1024 to 2720 bits"},
    {"keygen", "force", "", "", "replace key files that exist (never done without it)"},

    {"serve", "keys", "DIR", "", "the key folder: operator.key, encryption.key, and operator2.key when it is there"},
    {"serve", "operator-key", "FILE", "DIR/operator.key", "the 512-bit operator key of version 1, instead of --keys"},
    {"serve", "operator-key-2", "FILE", "DIR/operator2.key when there",
     "the P-256 operator key of version 2; without one, version-2 requests are answered 20006"},
    {"serve", "encryption-key", "FILE", "DIR/encryption.key", "the encryption key, read again on SIGHUP"},
    {"serve", "receipt-key", "FILE", "DIR/receipt.key when there",
     "the P-256 key that signs receipts of captured purchases, read again on SIGHUP; without one, none are signed"},
    {"serve", "db", "PATH", CW_DB_DEFAULT, "the ledger: a SQLite file (made with its folders) or a postgresql:// URI"},
    {"serve", "listen", "ADDR", "127.0.0.1", "the address to listen on; a host name is resolved once"},
    {"serve", "port", "N", "8921", "the TCP port"},
    {"serve", "threads", "N", "one per core", "worker threads, 1 to 1024"},
    {"serve", "max-connections", "N", "1024", "open connections; further clients wait in the listen queue"},
    {"serve", "timeout", "SECONDS", "30", "the longest wait for one client message before the connection is closed"},
    {"serve", "request-timeout", "SECONDS", "5", "a new connection must have sent its whole request by then"},
    {"serve", "min-version", "N", "100", "the oldest client version accepted (older ones: 20006)"},
    {"serve", "min-protocol", "1|2", "1", "2 refuses version 1 (20006); needs a version-2 operator key"},
    {"serve", "ack-timeout", "SECONDS", "60",
     "how long a version-2 authorization waits for its acknowledgement before it is voided (whatever --timeout says)"},
    {"serve", "capture-timeout", "SECONDS", "10",
     "how long an acknowledged capture may take to commit; past it the client is told 30010 and the row voided"},
    {"serve", "max-request-bytes", "N", "65536", "the largest request record accepted"},
    {"serve", "max-per-address", "N", "32", "open connections per client address (IPv4, or IPv6 /64)"},
    {"serve", "request-rate", "N", "10", "requests per second refilling each address's bucket"},
    {"serve", "request-burst", "N", "60", "the bucket's size: requests an address may make at once (beyond: 20007)"},
    {"serve", "acquirer-statement", "FILE", "", "the simulated acquirer appends TRANSACTION AMOUNT OUTCOME here"},
    {"serve", "processor", "URL", "the simulator",
     "charge cards through this gateway (docs/processor.md): https, or http to a loopback address"},
    {"serve", "processor-credentials", "FILE", "",
     "the gateway's credentials, one line: Bearer TOKEN (or a token) or USER:PASSWORD; owner-only (0600)"},
    {"serve", "processor-ca", "FILE", "the system's CAs", "trust only these CA certificates (PEM) for the gateway"},
    {"serve", "processor-cert", "FILE", "", "a client certificate (PEM) to present to the gateway"},
    {"serve", "processor-cert-key", "FILE", "", "the client certificate's private key (PEM, owner-only)"},
    {"serve", "processor-identity", "NAME", "the operator key's fingerprint",
     "the idempotency keys' prefix (cw-NAME-TXN): the same for a cluster, new for a new ledger"},
    {"serve", "processor-connect-timeout", "SECONDS", "5", "the longest wait to connect to the gateway"},
    {"serve", "processor-timeout", "SECONDS", "15", "the longest wait for one gateway request and its answer"},
    {"serve", "processor-settle-time", "SECONDS", "30",
     "how long status queries try to settle a charge whose answer was lost (then 30007, the row pending)"},
    {"serve", "log-level", "LEVEL", "info", "debug, info, warn or error: drops the lines below it (notice stays)"},
    {"serve", "log-format", "FORMAT", "text", "text (key=value) or json, one event a line on standard error"},
    {"serve", "metrics", "ADDR:PORT", "off", "serve /metrics and /healthz over HTTP there (a bare PORT: on 127.0.0.1)"},
    {"serve", "console", "ADDR:PORT", "off",
     "serve the web console there (a bare PORT: on 127.0.0.1); with --console-token alone, on --metrics's listener"},
    {"serve", "console-token", "FILE", "",
     "the console's access token: the first line of a file only its owner may read (0600), 16 characters or more"},
    {"serve", "console-refunds", "", "", "let the console refund a captured transaction from its page"},

    {"catalog", "db", "PATH", CW_DB_DEFAULT, "the database (add makes it)"},
    {"catalog", "price", "CENTS", "", "catalog set: the new price in cents"},
    {"catalog", "enabled", "", "", "catalog set: sell the product again"},
    {"catalog", "disabled", "", "", "catalog add or set: keep the product but refuse it (20001)"},
    {"catalog", "format", "FORMAT", "tsv", "catalog list: tsv, csv or json"},

    {"transactions", "db", "PATH", CW_DB_DEFAULT, "the database"},
    {"transactions", "vendor", "V", "", "only this vendor's rows"},
    {"transactions", "product", "P", "", "only this product's rows"},
    {"transactions", "since", "T", "", "rows at or after T (YYYY-MM-DD, YYYY-MM-DDTHH:MM:SS in UTC, or seconds)"},
    {"transactions", "until", "T", "", "rows before T (as --since)"},
    {"transactions", "pending", "", "", "only rows whose acquirer's answer was never recorded"},
    {"transactions", "result", "CODE|pending", "", "only rows with this result"},
    {"transactions", "state", "STATE", "", "only rows in this state"},
    {"transactions", "protocol", "1|2", "", "only rows of this version of the exchange"},
    {"transactions", "format", "FORMAT", "tsv", "tsv, csv or json"},
    {"transactions", "receipt", "", "", "transactions show: only the receipt's bytes (to check with openssl)"},
    {"transactions", "amount", "CENTS", "all that is left", "transactions refund: how much to pay back"},
    {"transactions", "reason", "TEXT", "", "transactions refund: why, kept with the refund"},
    {"transactions", "request-id", "ID", "one made up",
     "transactions refund: names the request; the same id again never refunds twice (1 to 64 of A-Z a-z 0-9 - _ . :)"},
    {"transactions", "acquirer-statement", "FILE", "",
     "transactions refund: the simulated acquirer's statement (as serve's), where it records refunds"},
    {"transactions", "processor", "URL", "the simulator",
     "transactions refund: refund through this gateway (as serve's --processor), with the gateway options below"},
    {"transactions", "processor-credentials", "FILE", "",
     "transactions refund: the gateway's credentials (as serve's)"},
    {"transactions", "processor-ca", "FILE", "the system's CAs", "transactions refund: as serve's"},
    {"transactions", "processor-cert", "FILE", "", "transactions refund: as serve's"},
    {"transactions", "processor-cert-key", "FILE", "", "transactions refund: as serve's"},
    {"transactions", "processor-identity", "NAME", "the fingerprint of --keys DIR's operator.pub",
     "transactions refund: serve's identity with the gateway (its --processor-identity)"},
    {"transactions", "keys", "DIR", "", "transactions refund: serve's key folder, for its default gateway identity"},
    {"transactions", "processor-connect-timeout", "SECONDS", "5", "transactions refund: as serve's"},
    {"transactions", "processor-timeout", "SECONDS", "15", "transactions refund: as serve's"},

    {"reconcile", "db", "PATH", CW_DB_DEFAULT, "the database"},
    {"reconcile", "statement", "FILE", "",
     "the card processor's statement (the simulated acquirer's, as serve writes it)"},
    {"reconcile", "since", "T", "", "only the ledger's rows at or after T (as transactions list --since)"},
    {"reconcile", "until", "T", "", "only the ledger's rows before T"},
    {"reconcile", "format", "FORMAT", "tsv", "tsv, csv or json"},

    {"receipts", "db", "PATH", CW_DB_DEFAULT, "the database"},
    {"receipts", "since", "T", "",
     "only transactions whose last refund was at or after T (as transactions list --since)"},
    {"receipts", "format", "FORMAT", "tsv", "tsv, csv or json (json also gives each whole receipt)"},

    {"backup", "out", "FILE", "", "the new backup file (owner-only; never replaced)"},
    {"backup", "db", "PATH", CW_DB_DEFAULT, "the database to copy"},

    {"db", "db", "PATH", CW_DB_DEFAULT, "the database to migrate (SQLite or postgresql://)"},

    {"receipt", "pub", "FILE", "/etc/cartwell-authd/receipt.pub", "the receipt public key to check against"},
};
#undef CW_DB_DEFAULT

// One command's usage text. Both longer strings are written out as they stand, so each non-empty
// one must end with its own newline and hold its own indentation.
struct CommandUsage {
  const char* command;
  const char* synopsis;  // the lines after "usage:", options shown by name only
  const char* notes;     // what the options' lines do not say ("" for nothing)
};

// The order here is the order of the general usage, of command_names and of the man page's
// subsections. A command with option rows still needs an entry here, since the printers walk this
// table first and then fetch the options. `fingerprint` has an entry and no option rows, so a
// command without options is a case the printers must handle.
const CommandUsage kCommands[] = {
    {"keygen",
     "  keygen [--out DIR] [--operator-only | --operator2-only | --encryption-only | --receipt-only]\n"
     "         [--encryption-bits N] [--force]\n",
     ""},
    {"serve", "  serve --keys DIR | --operator-key FILE --encryption-key FILE  [options]\n",
     "SIGTERM or SIGINT: stop once open transactions finish (at most 5 s); SIGHUP: read the encryption key\n"
     "and the catalog again.\n"},
    {"catalog",
     "  catalog add VENDOR PRODUCT PRICE_CENTS [--disabled] [--db PATH]\n"
     "  catalog set VENDOR PRODUCT [--price CENTS] [--enabled | --disabled] [--db PATH]\n"
     "  catalog remove VENDOR PRODUCT [--db PATH]\n"
     "  catalog list [--format tsv|csv|json] [--db PATH]\n",
     ""},
    {"transactions",
     "  transactions list [options]\n"
     "  transactions show TXN [--receipt] [--db PATH]\n"
     "  transactions refund TXN [--amount CENTS] [--reason TEXT] [--request-id ID] --acquirer-statement FILE\n"
     "  transactions refund TXN [...] --processor URL --processor-credentials FILE\n"
     "                         (--processor-identity NAME | --keys DIR)\n"
     "  transactions refunds [TXN] [--format tsv|csv|json]\n",
     "columns: id transaction time vendor product amount_cents brand last4 expiry mode\n"
     "         result result_name protocol state extra\n"
     "show: the row as name-value lines, then its receipt.\n"
     "STATE: captured unacknowledged voiding voided pending rejected refused\n"
     "refund exits 0 when refunded (or refunded before under this request id), 1 when refused,\n"
     "75 when the card processor could not be reached (run it again with the same --request-id).\n"},
    {"reconcile", "  reconcile --statement FILE [--since T] [--until T] [--format tsv|csv|json] [--db PATH]\n",
     "columns: status transaction kind vendor product ledger_state ledger_cents statement statement_cents\n"
     "         request_id note\n"
     "status: matched statement-only ledger-only differs; kind: charge reversal refund\n"
     "Exits 0 when everything matches, 1 when anything does not, 2 when it cannot compare.\n"},
    {"receipts", "  receipts revoked [--since T] [--format tsv|csv|json] [--db PATH]\n",
     "columns: transaction vendor product amount_cents refunded_cents refunded (full or partial)\n"
     "         refunded_at receipt_signature (empty for a version-1 purchase, which has no receipt)\n"},
    {"backup", "  backup --out FILE [--db PATH]\n", ""},
    {"db", "  db migrate [--db PATH]\n",
     "Makes or updates the schema; a SQLite file is also updated whenever it is opened.\n"},
    {"fingerprint", "  fingerprint KEYFILE\n", ""},
    {"receipt", "  receipt verify [--pub FILE] RECEIPT\n",
     "Exit status 0 only for a receipt signed by that key (docs/receipts.md); 1 for any other.\n"},
};

// Closes each usage text, whether for one command or for all.
const char kConventions[] =
    "Options take their value as --opt VALUE or --opt=VALUE; -h or --help after any command shows its usage.\n";
// Only under the commands that open a store.
const char kStoreFooter[] =
    "A postgresql://USER@HOST:PORT/DBNAME URI as PATH names a PostgreSQL database (its password only in\n"
    "PGPASSWORD or a passfile, never in the URI; make its schema with db migrate).\n";
// Shown with the general usage and with serve's own.
const char kSimulated[] =
    "Charges go to the built-in simulated card processor (no card is ever charged) unless --processor names a\n"
    "gateway.\n";

// The option as the usage shows it: "--port N" when it takes a value, "--force" for a switch.
std::string option_label(const OptionSpec& o) {
  std::string label = std::string("--") + o.name;
  // An empty value name marks a switch; skipping it avoids a trailing space, which would also
  // count towards the column width in print_command.
  if (*o.arg) label += std::string(" ") + o.arg;
  return label;
}

// Decides whether the PostgreSQL note belongs under a command, by looking for a `db` row among its
// options. A new command that takes --db therefore gets the note without a change here.
bool takes_db(const std::string& command) {
  // Both names are C strings, so strcmp compares their text where == would compare addresses.
  for (const OptionSpec* o : options_of(command))
    if (std::strcmp(o->name, "db") == 0) return true;
  return false;
}

// Writes one command's part of the usage: the synopsis alone for the general list, or the
// synopsis, options and notes when the command was asked for by name.
void print_command(std::ostream& out, const CommandUsage& u, bool with_options) {
  out << u.synopsis;
  if (!with_options) return;
  auto options = options_of(u.command);
  // Keeps a command without option rows, such as fingerprint, from getting an empty heading.
  if (!options.empty()) out << "options:\n";
  for (const OptionSpec* o : options) {
    std::string label = option_label(*o);
    // Pads the label to 28 characters so that the meanings line up: "--port N" has 8 and gets 20
    // spaces. A label of 28 or more, such as "--processor-credentials FILE", gets one space
    // instead. The comparison must come before the subtraction, because the sizes are unsigned and
    // 28 - 35 would wrap to a huge count.
    out << "  " << label << std::string(label.size() < 28 ? 28 - label.size() : 1, ' ') << o->meaning;
    // An empty default means there is none to show, so a switch such as --force gets no "(default:
    // )".
    if (*o->fallback) out << " (default: " << o->fallback << ")";
    out << "\n";
  }
  // Comes after the options, since the notes explain columns, states and exit codes rather than
  // single options.
  out << u.notes;
}

// scdoc treats a few characters as markup; the table's text is plain.
std::string scd_escape(const std::string& text) {
  std::string s;
  for (char c : text) {
    // A backslash before each of these keeps it literal: "$STATE_DIRECTORY" becomes
    // "$STATE\_DIRECTORY", where a bare underscore could start underlining. The backslash itself
    // is escaped too, or it would swallow the character after it.
    if (c == '*' || c == '_' || c == '\\') s += '\\';
    s += c;
  }
  return s;
}

}  // namespace

// Filters the whole table by the command's exact name, so "receipt" does not pick up the rows of
// "receipts". The pointers lead into the constant table and stay valid for the whole run; the
// caller frees nothing. An unknown command gives an empty vector, just as a command without
// options does.
std::vector<const OptionSpec*> options_of(const std::string& command) {
  std::vector<const OptionSpec*> rows;
  for (const OptionSpec& o : kOptions)
    if (command == o.command) rows.push_back(&o);
  return rows;
}

// Finds the option's row and parses its default text: for serve's port it reads "8921" and gives
// 8921. Ask only for options whose default is a plain number, not for serve's threads ("one per
// core") or one with an empty default.
long long default_of(const std::string& command, const std::string& name) {
  // The bounds of 2^62 either way only keep the number well inside long long; an option's own
  // range, such as 1 to 1024 for threads, is not checked here.
  for (const OptionSpec* o : options_of(command))
    if (name == o->name) return parse_int(o->fallback, "the default of --" + name, -(1LL << 62), 1LL << 62);
  // Reached when the code asks for an option the table lacks. That is a mistake in the program and
  // not in the command line, hence logic_error rather than UsageError.
  throw std::logic_error("no option --" + name + " of " + command);
}

// Copies the names out of the command table, so a command added there appears here too.
const std::vector<std::string>& command_names() {
  // Built on the first call and kept until the program ends, which is why a reference can be
  // returned; the language makes this first initialization happen once even with several threads.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const CommandUsage& u : kCommands) n.push_back(u.command);
    return n;
  }();
  return names;
}

// Prints the full usage of one command, or the synopses of all when the name matches none. An
// unknown name is not an error here: main prints its own message first and passes "" to get the
// whole list.
void print_usage(std::ostream& out, const std::string& command) {
  out << "usage: cartwell-authd COMMAND [options]\n";
  // Stays null for "" or an unknown name, and that choice steers each branch below. Command names
  // are unique in the table, so at most one entry matches.
  const CommandUsage* one = nullptr;
  for (const CommandUsage& u : kCommands)
    if (command == u.command) one = &u;
  if (one) {
    print_command(out, *one, true);
  } else {
    for (const CommandUsage& u : kCommands) print_command(out, u, false);
    out << "  --version\n"
        << "cartwell-authd COMMAND --help shows a command's options, their defaults and meaning.\n";
  }
  out << kConventions;
  // The null test must come first, since `one` is dereferenced to look up its options. The general
  // usage leaves this note out.
  if (one && takes_db(one->command)) out << kStoreFooter;
  if (!one || command == "serve") out << kSimulated;
}

// Walks the commands in table order and writes scdoc source: a heading for each command, then a
// bold option name, its underlined value name and an indented meaning. The command and option
// names go in unescaped, so they must stay free of `*`, `_` and backslashes; the other texts pass
// through scd_escape.
void print_man_options(std::ostream& out) {
  for (const CommandUsage& u : kCommands) {
    auto options = options_of(u.command);
    // Without this, fingerprint would get a heading with nothing below it.
    if (options.empty()) continue;
    out << "## " << u.command << "\n\n";
    for (const OptionSpec* o : options) {
      // For serve's port the lines come out as `*--port* _N_`, then a tab and `the TCP port
      // (default: 8921).`
      out << "*--" << o->name << "*";
      if (*o->arg) out << " _" << scd_escape(o->arg) << "_";
      // The tab makes scdoc indent the meaning under its option, and the blank line after it
      // separates the entries.
      out << "\n\t" << scd_escape(o->meaning);
      if (*o->fallback) out << " (default: " << scd_escape(o->fallback) << ")";
      // The full stop is added here, after the default, so a meaning that ended with its own would
      // show two.
      out << ".\n\n";
    }
  }
}

}  // namespace authd
