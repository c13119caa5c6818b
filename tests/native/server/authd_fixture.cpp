/*
 * Runs the real server as a child process for the tests, buys from it as a client would, and reads
 * back what it recorded. AuthdServer starts the child on construction and returns once it listens,
 * so a test can call buy at once. A TestOrder is turned into a request record and a card
 * plaintext, which the purchase functions send with the shared test keys. The ledger helpers run
 * the command-line program and parse its table by column name.
 */
#include "authd_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "crypto/keyfile.h"

using namespace authd;

// The keys are read on the first call and kept until the program ends, so the pointers that
// purchase_options hands out stay valid.
const TestKeys& test_keys() {
  static TestKeys keys = [] {
    TestKeys k;
    k.dir = CARTWELL_AUTHD_TEST_KEYS;
    k.op_public = read_key_file(k.dir + "/operator.pub", KeyKind::OperatorPublic);
    k.op2_public = read_key_file(k.dir + "/operator2.pub", KeyKind::OperatorPublic);
    k.enc = read_key_file(k.dir + "/encryption.key", KeyKind::EncryptionPrivate);
    return k;
  }();
  return keys;
}

namespace {

// Opens a connection and closes it without sending, so each successful probe shows up at the
// server as a client that says nothing.
bool accepts(const std::string& address) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(kPort);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

AuthdServer::AuthdServer(std::string address, std::string db, std::vector<std::string> extra)
    : AuthdServer(std::move(address), std::move(db), std::move(extra), {"--keys", test_keys().dir}) {}

// The parameters have been moved from by the time the log path is built, so it uses the members. A
// database file has its log beside it; a URI cannot take a suffix, so the process id and address
// name the log instead.
AuthdServer::AuthdServer(std::string address, std::string db, std::vector<std::string> extra,
                         std::vector<std::string> key_args)
    : address_(std::move(address)),
      db_(std::move(db)),
      extra_(std::move(extra)),
      key_args_(std::move(key_args)),
      log_path_(db_.find("://") == std::string::npos
                    ? db_ + ".log"
                    : "/tmp/cw-authd-" + std::to_string(getpid()) + "-" + address_ + ".log") {
  start();
}

AuthdServer::~AuthdServer() {
  // The child object is destroyed before its log is removed. The log beside a database file is
  // left in place.
  child_.reset();
  // A server on a database URI keeps its log apart, under /tmp.
  if (db_.find("://") != std::string::npos) std::remove(log_path_.c_str());
}

// Checks every 20 milliseconds for up to 20 seconds, and puts the log into the exception on
// failure so that the test output shows the reason.
void AuthdServer::start() {
  std::vector<std::string> argv = {authd_path(), "serve", "--db", db_, "--listen", address_,
                                   "--port", std::to_string(kPort)};
  argv.insert(argv.end(), key_args_.begin(), key_args_.end());
  argv.insert(argv.end(), extra_.begin(), extra_.end());
  // Ready when this start has logged that it listens (a connect alone could
  // reach another program's server) and it accepts.
  size_t starts_before = count_of(log(), "listening on");
  // The count has to be taken before this launch. If the log already holds one such line from an
  // earlier start, readiness needs a second; counting afterwards could include the new line and
  // wait in vain.
  child_ = std::make_unique<ChildProcess>(argv, log_path_);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    // A child that has exited fails the start at once instead of using up the whole wait.
    if (!child_->running()) throw std::runtime_error("server exited at start: " + log());
    if (count_of(log(), "listening on") > starts_before && accepts(address_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("server did not start listening: " + log());
}

void AuthdServer::kill_hard() {
  if (child_) child_->kill_hard();
}

int AuthdServer::terminate() { return child_ ? child_->terminate() : -1; }

// Reads the file anew on each call. A file that does not exist yet gives an empty string, which is
// what lets start() count lines before the first launch.
std::string AuthdServer::log() const {
  std::stringstream s;
  s << std::ifstream(log_path_).rdbuf();
  return s.str();
}

std::vector<std::string> operator_key_args(const std::string& operator_key, const std::string& encryption_key) {
  std::vector<std::string> args = {"--operator-key", operator_key, "--encryption-key", encryption_key};
  // Keeps the slash: "/k/operator.key" gives "/k/". Without a slash, npos + 1 wraps to 0, the
  // directory is empty and the second key is looked for in the working directory.
  std::string dir = operator_key.substr(0, operator_key.find_last_of('/') + 1);
  if (::access((dir + "operator2.key").c_str(), F_OK) == 0) args.insert(args.end(), {"--operator-key-2", dir + "operator2.key"});
  return args;
}

PurchaseOptions purchase_options(int protocol) {
  PurchaseOptions o;
  o.protocol = protocol;
  o.operator_public = &test_keys().op_public;
  o.operator_public_2 = &test_keys().op2_public;
  return o;
}

// Only a version of three characters that starts with '2' selects protocol 2: "200" does, "100"
// and "20" do not. A record that cannot be parsed falls back to 1, so that tests can still send
// malformed ones.
int protocol_of_record(const std::string& record) {
  auto fields = parse_purchase_request(record);
  return fields && !(*fields)[wire::kClientVersion].empty() && (*fields)[wire::kClientVersion][0] == '2' &&
                 (*fields)[wire::kClientVersion].size() == 3
             ? 2
             : 1;
}

PurchaseOutcome AuthdServer::buy(const std::string& record, const std::string& plaintext,
                                 std::chrono::milliseconds timeout) const {
  PurchaseOptions o = purchase_options(protocol_of_record(record));
  o.timeout = timeout;
  return run_purchase(address_, kPort, record, plaintext, o);
}

// Overrides the protocol and both operator keys whatever the caller set, and leaves the other
// options alone. Unlike buy, it does not look at the record's version.
PurchaseOutcome AuthdServer::buy_v2(const std::string& record, const std::string& plaintext,
                                    PurchaseOptions options) const {
  options.protocol = 2;
  options.operator_public = &test_keys().op_public;
  options.operator_public_2 = &test_keys().op2_public;
  return run_purchase(address_, kPort, record, plaintext, options);
}

// The cardholder is the buyer, so those fields are copied. request_record repeats the same literal
// texts for unusual versions, so a change here must be made there too.
PurchaseOrder component_order(const TestOrder& o) {
  PurchaseOrder order;
  order.userName = "Ann Buyer";
  order.userAddress = "1 Main St\r\nDuluth";
  order.userPhone = "555-0100";
  order.cardholderName = order.userName;
  order.cardholderAddress = order.userAddress;
  order.cardholderPhone = order.userPhone;
  order.companyName = "Buyer Inc";
  order.price = o.price;
  order.cardNumber = o.card;
  order.productId = o.product;
  order.vendorId = o.vendor;
  order.expiry = o.expiry;
  order.additional = "extra";
  order.email = "ann@example.com";
  order.taxApplies = o.tax ? 1 : 0;
  return order;
}

namespace {

// The builder fills the record and the card together; the record is dropped here. Both come from
// the same order, so the card agrees with what request_record sends.
CardData component_card(const TestOrder& o) {
  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(component_order(o), request, card);
  return card;
}

}  // namespace

// Takes the component's bytes unchanged when the version already matches, and re-encodes them with
// one field replaced for "100" or "200".
std::string request_record(const TestOrder& o) {
  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(component_order(o), request, card);
  // The component's record, with the version the order asks for in field 15.
  if (auto fields = parse_purchase_request(request.bytes)) {
    if ((*fields)[wire::kClientVersion] == o.version) return request.bytes;
    if (o.version == "100" || o.version == "200") {
      std::array<std::string, wire::kRequestFieldCount> copy = fields->fields;
      copy[wire::kClientVersion] = o.version;
      return encode_request_record(copy);
    }
  }
  // Another version: no component sends that, so the fields are spelled out.
  return encode_request_record({"Ann Buyer", "1 Main St\r\nDuluth", "555-0100", "Ann Buyer", "1 Main St\r\nDuluth",
                                "555-0100", "Buyer Inc", o.product, o.vendor, o.price, o.tax ? "1" : "0", "0",
                                "extra", "ann@example.com", o.version, "BUY"});
}

std::string card_plaintext(const TestOrder& o) {
  CardData card = component_card(o);
  // A negative amount in the order means that the component's own figure stays.
  if (o.amount >= 0) card.amount = o.amount;  // a wrong amount, as a tampering client would send
  std::vector<uint8_t> bytes = SerializeCardData(card);
  return std::string(bytes.begin(), bytes.end());
}

RunResult authd_command(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {authd_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, std::chrono::seconds(30));
}

// Collects the third word of the lines for this transaction, in file order. With txn 7, a line "7
// 1995 w r" yields "w"; lines that do not parse are skipped, and a missing file gives an empty
// list.
std::vector<std::string> statement_words(const std::string& statement, uint32_t txn) {
  std::vector<std::string> out;
  std::ifstream in(statement);
  std::string line;
  // Line by line: a refund's line has a fourth word, its request id.
  while (std::getline(in, line)) {
    std::istringstream words(line);
    uint32_t t;
    int64_t amount;
    std::string word;
    if (words >> t >> amount >> word && t == txn) out.push_back(word);
  }
  return out;
}

namespace {

// The columns of `transactions list`, as its header names them.
const char* const kLedgerColumns[] = {"id",           "transaction", "time",     "vendor", "product",
                                      "amount_cents", "brand",       "last4",    "expiry", "mode",
                                      "result",       "result_name", "protocol", "state",  "extra"};

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream l(line);
  std::string f;
  while (std::getline(l, f, '\t')) fields.push_back(f);
  // getline reports no field after a final tab, so "a\tb\t" would give two fields instead of three
  // and the row would seem to lack its last column. An empty line gives no fields.
  if (!line.empty() && line.back() == '\t') fields.push_back("");  // an empty last column
  return fields;
}

}  // namespace

// A field's place in the row is its name's place in kLedgerColumns. Both a misspelt column and a
// row that is too short throw, so neither can pass for an empty value.
const std::string& LedgerRow::operator[](std::string_view column) const {
  for (size_t i = 0; i < std::size(kLedgerColumns); ++i)
    if (column == kLedgerColumns[i]) {
      if (i >= fields_.size())
        throw std::out_of_range("ledger row of " + std::to_string(fields_.size()) + " fields has no " +
                                std::string(column));
      return fields_[i];
    }
  throw std::out_of_range("transactions list has no column " + std::string(column));
}

std::ostream& operator<<(std::ostream& out, const LedgerRow& row) {
  for (size_t i = 0; i < row.fields_.size(); ++i) out << (i ? "\t" : "") << row.fields_[i];
  return out;
}

// Returns the first match in the order listed. With no match the row has no fields, and reading a
// column from it throws.
LedgerRow ledger_row(const std::string& db, uint32_t txn, const std::vector<std::string>& filters) {
  for (auto& r : ledger_rows(db, filters))
    if (r["transaction"] == std::to_string(txn)) return r;
  return {};
}

// A command that fails throws with its error text, so an empty result means that the list had no
// rows.
std::vector<LedgerRow> ledger_rows(const std::string& db, const std::vector<std::string>& filters) {
  std::vector<std::string> args = {"transactions", "list", "--db", db};
  args.insert(args.end(), filters.begin(), filters.end());
  RunResult r = authd_command(args);
  if (r.exit_code != 0) throw std::runtime_error("transactions list failed: " + r.err);
  std::istringstream in(r.out);
  std::string line;
  std::getline(in, line);
  // The header must match name for name and in order, since rows are read by position. A column
  // added to the command makes this throw until kLedgerColumns has it too; so does output with no
  // header.
  if (split_tabs(line) != std::vector<std::string>(std::begin(kLedgerColumns), std::end(kLedgerColumns)))
    throw std::runtime_error("transactions list has other columns than the tests know: " + line);
  std::vector<LedgerRow> rows;
  while (std::getline(in, line)) rows.emplace_back(split_tabs(line));
  return rows;
}
