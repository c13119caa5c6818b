// The server as an operator meets it: key fingerprints that agree between
// keygen, serve, the build of the component and cartwell-purchase; the
// conventions of the command line; default and created folders; listings
// in three formats; an online backup taken under load.
// Binds 127.0.0.171 to 127.0.0.173, and 127.0.0.1 on port 18171.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "authd_fixture.h"
#include "cli/options.h"
#include "store/sqlite_db.h"

using namespace authd;
using namespace std::chrono_literals;

namespace {

// The label is pasted into the pattern as it stands, so a caller must escape regex characters in
// it. The result is the 16 hex digits after the first place where the label, one space and the
// digits line up, or an empty string when there is none. The word boundary refuses a longer run:
// 17 hex digits in a row do not count as a fingerprint.
std::string fingerprint_in(const std::string& text, const std::string& label) {
  std::smatch m;
  std::regex re(label + " ([0-9a-f]{16})\\b");
  return std::regex_search(text, m, re) ? m[1].str() : "";
}

// A file that cannot be opened reads as an empty string, with no error. The polling loops depend
// on this, since they may look at a log before the child has created it.
std::string slurp(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  return s.str();
}

// The mask keeps the permission bits together with setuid, setgid and sticky, so a comparison with
// 0600 is exact. A path that cannot be examined gives 0, which then fails the caller's comparison.
mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Polls every 20 ms on the calling thread. The condition is asked once more after the deadline, so
// one that came true during the last sleep still counts, and it is asked at least once even with a
// limit of zero.
bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

TEST(AuthdOperator, OneFingerprintFromKeygenServeTheBuildAndTheFingerprintCommand) {
  TempDir dir;
  // Folders that do not exist yet, parents included.
  std::string keys = dir.file("etc/cartwell/keys");
  auto made = authd_command({"keygen", "--out", keys, "--encryption-bits", "1024"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::string op = fingerprint_in(made.out, "operator key fingerprint");
  std::string enc = fingerprint_in(made.out, "encryption key fingerprint");
  ASSERT_FALSE(op.empty()) << made.out;
  ASSERT_FALSE(enc.empty()) << made.out;
  // Guards against keygen printing one key's fingerprint under both labels, which the comparisons
  // further down could not tell apart.
  EXPECT_NE(op, enc);

  for (const char* f : {"operator.pub", "operator.key"}) {
    // The public and the private file of the pair must give the same digits, so an operator can
    // check either one.
    auto r = authd_command({"fingerprint", keys + "/" + f});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The output is the bare fingerprint and a newline. Tests below strip exactly that one
    // character to get the digits.
    EXPECT_EQ(r.out, op + "\n") << f;
  }
  EXPECT_EQ(authd_command({"fingerprint", keys + "/encryption.key"}).out, enc + "\n");
  // A folder is not a key file, and the command has to say so through its status.
  EXPECT_NE(authd_command({"fingerprint", dir.file("etc")}).exit_code, 0);

  // The build's computation, over the same file.
  auto cm = run_process({CARTWELL_CMAKE, "-DPUBKEY=" + keys + "/operator.pub", "-P", CARTWELL_FINGERPRINT_SCRIPT});
  EXPECT_EQ(cm.exit_code, 0) << cm.err;
  EXPECT_EQ(cm.out, op + "\n");
  // A key file changed by one digit is another key.
  std::string pub = slurp(keys + "/operator.pub");
  // The match begins at the newline, so y + 3 is the first digit of the value and y + 5 the third.
  // A '1' there becomes '2' and anything else becomes '1', so the file is certain to differ
  // whatever key was generated.
  size_t y = pub.find("\ny ");
  ASSERT_NE(y, std::string::npos);
  pub[y + 5] = pub[y + 5] == '1' ? '2' : '1';
  std::ofstream(dir.file("other.pub")) << pub;
  auto other = run_process({CARTWELL_CMAKE, "-DPUBKEY=" + dir.file("other.pub"), "-P", CARTWELL_FINGERPRINT_SCRIPT});
  EXPECT_EQ(other.exit_code, 0);
  EXPECT_NE(other.out, op + "\n");
  // The script and the command have to agree on the altered key too; together with the check
  // above, this rules out a script that answers the same for every file.
  EXPECT_EQ(other.out, authd_command({"fingerprint", dir.file("other.pub")}).out);

  // serve names both keys, the store and the simulated processor at start-up.
  AuthdServer server("127.0.0.171", dir.file("ledger.db"), {}, {"--keys", keys});
  std::string log = server.log();
  // The log puts the digits right after "operator key", whereas keygen prints the word
  // "fingerprint" in between, hence the shorter label here.
  EXPECT_EQ(fingerprint_in(log, "operator key"), op) << log;
  EXPECT_EQ(fingerprint_in(log, "encryption key"), enc) << log;
  EXPECT_NE(log.find("store " + dir.file("ledger.db")), std::string::npos) << log;
  EXPECT_NE(log.find("card processor simulated"), std::string::npos) << log;
  EXPECT_EQ(server.terminate(), 0);
}

TEST(AuthdOperator, ComponentBuiltWithAnotherKeyNamesTheMismatchAndBothFingerprints) {
  TempDir dir;
  // The generated verification table carries the fingerprint of the key
  // the component was built with.
  std::string built = authd_command({"fingerprint", CARTWELL_BUILT_IN_PUBKEY}).out;
  // 16 digits and the newline make 17. The check has to come before pop_back, which is undefined
  // on the empty string a failed command could leave.
  ASSERT_EQ(built.size(), 17u);
  built.pop_back();
  std::string ours = authd_command({"fingerprint", test_keys().dir + "/operator.pub"}).out;
  ASSERT_EQ(ours.size(), 17u);
  ours.pop_back();
  ASSERT_NE(built, ours) << "the server tests' keys must differ from the component's";
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", dir.file("l.db")}).exit_code, 0);
  AuthdServer server("127.0.0.171", dir.file("l.db"));
  // The order itself is good: 19.99 is the 1999 cents just entered in the catalog. That leaves the
  // differing keys as the reason for the refusal.
  auto r = run_process({CARTWELL_PURCHASE_PATH, "--server", "127.0.0.171", "--vendor", "ACME", "--product", "Zorin",
                        "--price", "19.99", "--card", "4111111111111111", "--expiry", "12/39"},
                       60s);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("key mismatch"), std::string::npos) << r.out;
  // The label reaches the regex unescaped, so the parenthesis is escaped here to match a literal
  // one in the tool's message.
  EXPECT_EQ(fingerprint_in(r.out, "built in \\(fingerprint"), built) << r.out;
  // The server's side of the mismatch: its log shows the test key, so the two sides can be
  // compared from their own output.
  EXPECT_EQ(fingerprint_in(server.log(), "operator key"), ours);
}

// cartwell-purchase bounds the whole purchase (--timeout, 60 s unless
// given): a server that does not answer in time (here its ledger is locked
// by another process, so even its first reply waits) is given up as the
// component's Cancel gives it up, with a message that says so.
TEST(AuthdOperator, ThePurchaseToolGivesUpAServerThatDoesNotAnswerInTime) {
  TempDir dir;
  std::string db = dir.file("l.db");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  AuthdServer server("127.0.0.171", db);
  // The order without a timeout. Each run below copies it and appends its own --timeout, so one
  // case does not leak into the next.
  const std::vector<std::string> purchase = {CARTWELL_PURCHASE_PATH,
                                             "--server",
                                             "127.0.0.171",
                                             "--vendor",
                                             "ACME",
                                             "--product",
                                             "Zorin",
                                             "--price",
                                             "19.99",
                                             "--card",
                                             "4111111111111111",
                                             "--expiry",
                                             "12/39"};
  // 0 and -1 fall below the range, 99999 above it, and "x" and the empty string are not numbers.
  // Status 2 marks a command line that was refused, as against 1 for a purchase that was tried and
  // failed.
  for (const char* bad : {"0", "x", "", "-1", "99999"}) {
    auto args = purchase;
    args.insert(args.end(), {"--timeout", bad});
    auto r = run_process(args, 60s);
    EXPECT_EQ(r.exit_code, 2) << bad << ": " << r.out << r.err;
    EXPECT_NE(r.err.find("--timeout must be 1 to 9999 seconds"), std::string::npos) << r.err;
  }
  // BEGIN IMMEDIATE takes SQLite's write lock at once instead of at the first write, so the
  // server's own writes are held up until the COMMIT. It has to come after the catalog entry and
  // the server's start, which need the database themselves.
  SqliteDb lock(db, false);
  lock.exec("BEGIN IMMEDIATE");
  auto args = purchase;
  args.insert(args.end(), {"--timeout", "2"});
  auto r = run_process(args, 60s);
  // The lock is let go as soon as the tool has returned. The checks that follow look at captured
  // output, so they do not need it held.
  lock.exec("COMMIT");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("no answer from the server within 2 s"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("given up (error 10011)"), std::string::npos) << r.out;
}

TEST(AuthdOperator, HelpOnEveryCommandAndSubcommandGoesToStdoutWithStatus0) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"}, {"-h"}, {"help"}, {"keygen", "--help"}, {"serve", "-h"}, {"catalog", "--help"},
      {"catalog", "add", "-h"}, {"catalog", "set", "--help"}, {"catalog", "remove", "-h"},
      {"catalog", "list", "--help"}, {"transactions", "-h"}, {"transactions", "list", "--help"},
      {"backup", "--help"}, {"fingerprint", "-h"}, {"help", "serve"},
  };
  for (const auto& c : cases) {
    auto r = authd_command(c);
    // Used in failure messages to tell the cases apart; for "catalog add -h" it reads "catalog
    // add".
    std::string what = c[0] + (c.size() > 1 ? " " + c[1] : "");
    EXPECT_EQ(r.exit_code, 0) << what;
    // With a start position of 0, rfind can match at the very beginning and nowhere else, so this
    // tests for a prefix.
    EXPECT_EQ(r.out.rfind("usage: cartwell-authd", 0), 0u) << what << ": " << r.out;
    EXPECT_TRUE(r.err.empty()) << what << ": " << r.err;
    // Picks the command that the usage text has to list. "catalog add -h" looks for "catalog" and
    // "help serve" for "serve". A bare "help", "--help" or "-h" names no command, so the general
    // usage is checked for "serve" as a sample.
    std::string named = c[0] == "help" ? (c.size() > 1 ? c[1] : "serve") : c[0][0] == '-' ? "serve" : c[0];
    EXPECT_NE(r.out.find("  " + named), std::string::npos) << what << ": " << r.out;
  }
  auto v = authd_command({"--version"});
  EXPECT_EQ(v.exit_code, 0);
  // regex_match has to cover the whole output, final newline included, so extra lines would fail.
  // The ".*" leaves room for a suffix after the first two numbers.
  EXPECT_TRUE(std::regex_match(v.out, std::regex("cartwell-authd [0-9]+\\.[0-9]+.* \\(card processor: simulated\\)\n")))
      << v.out;
}

TEST(AuthdOperator, OptionsTakeEqualsValuesAndRefuseWhatCannotWork) {
  TempDir dir;
  std::string db = dir.file("l.db");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db=" + db}).exit_code, 0);
  // Both spellings are mixed in one command line, with --price joined to its value and --db apart
  // from it. The listing below proves that the joined value arrived: 2499 has replaced 1999.
  ASSERT_EQ(authd_command({"catalog", "set", "ACME", "Zorin", "--price=2499", "--db", db}).exit_code, 0);
  EXPECT_NE(authd_command({"catalog", "list", "--db=" + db}).out.find("ACME\tZorin\t2499"), std::string::npos);
  // Each entry pairs a command line with a piece of the message it must produce. The serve entries
  // have to be refused before the server runs, as a server that came up would not return by
  // itself. The .invalid domain is reserved and does not resolve, so that entry does not depend on
  // the network.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"serve", "--keys", test_keys().dir, "--db", db, "--threads", "0"}, "--threads: 0 is outside 1..1024"},
      {{"serve", "--keys", test_keys().dir, "--db", db, "--threads=0"}, "--threads: 0 is outside 1..1024"},
      {{"serve", "--keys", test_keys().dir, "--db", db, "--listen", "no-such-host.invalid"}, "give an address"},
      {{"catalog", "set", "ACME", "Zorin", "--disabled=yes", "--db", db}, "takes no value"},
      {{"transactions", "list", "--format", "xml", "--db", db}, "expected tsv, csv or json"},
      {{"transactions", "list", "--result", "many", "--db", db}, "--result"},
      {{"backup", "--db", db}, "--out"},
  };
  for (const auto& [args, message] : refused) {
    auto r = authd_command(args);
    EXPECT_EQ(r.exit_code, 2) << args.back() << ": " << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  // A host name is resolved to the address that is bound.
  std::string log = dir.file("localhost.log");
  ChildProcess serve({authd_path(), "serve", "--keys", test_keys().dir, "--db", db, "--listen", "localhost",
                      "--port", "18171"},
                     log);
  // The second condition ends the wait early when the child has died. The check below then fails
  // at once and shows the log, instead of after the full 20 s.
  ASSERT_TRUE(wait_for([&] { return slurp(log).find("listening on") != std::string::npos || !serve.running(); }));
  // Whether localhost means the IPv4 or the IPv6 loopback address depends on the machine, so
  // either is accepted.
  EXPECT_TRUE(std::regex_search(slurp(log), std::regex("listening on (127\\.0\\.0\\.1|::1):18171"))) << slurp(log);
  EXPECT_EQ(serve.terminate(), 0);
}

TEST(AuthdOperator, WithoutDbTheLedgerLivesInTheStateDirectoryAndFoldersAreMade) {
  TempDir dir;
  std::string state = dir.file("state/cartwell-authd");
  ::setenv("STATE_DIRECTORY", state.c_str(), 1);
  // The commands started below inherit both the variable and the working folder. Moving into the
  // temporary folder means that a ledger wrongly made in the current folder would turn up in the
  // scan near the end.
  std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999"}).exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(state + "/ledger.db"));
  // The group may enter the folder, but the ledger inside is for its owner alone.
  EXPECT_EQ(mode_of(state), 0750u);
  EXPECT_EQ(mode_of(state + "/ledger.db"), 0600u);
  std::string log = dir.file("serve.log");
  {
    // No --db here either: the server has to arrive at the same ledger as the catalog command did,
    // through the inherited variable. Otherwise it would not find the product. The port must equal
    // kPort, which the purchase below connects to.
    ChildProcess serve({authd_path(), "serve", "--keys", test_keys().dir, "--listen", "127.0.0.173", "--port", "8921"},
                       log);
    ASSERT_TRUE(wait_for([&] { return slurp(log).find("listening on") != std::string::npos || !serve.running(); }));
    EXPECT_NE(slurp(log).find("store " + state + "/ledger.db"), std::string::npos) << slurp(log);
    auto bought = run_purchase("127.0.0.173", kPort, request_record({}), card_plaintext({}), test_keys().op_public, 20s);
    EXPECT_EQ(bought.result, 1) << bought.failure;
    EXPECT_EQ(serve.terminate(), 0);
  }
  auto rows = authd_command({"transactions", "list"});
  // The end of the row reads as result name, protocol 1, state and extra. The list command finds
  // it without --db, so it too looks in the state directory.
  EXPECT_NE(rows.out.find("\tauthorized\t1\tcaptured\textra\n"), std::string::npos) << rows.out << rows.err;
  // The iterator does not go into subfolders, so the real ledger under state/ is not seen and any
  // name containing ".db" is a stray.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".db"), std::string::npos) << "made in the current folder: " << e.path();
  // A folder that cannot be made is named.
  std::ofstream(dir.file("plain")) << "x";
  // "plain" is an ordinary file, so nothing can be made beneath it. The message has to name the
  // part of the path that is in the way, not the full path asked for. The status is 1, as the
  // command line itself was in order.
  auto r = authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", dir.file("plain/sub/l.db")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(dir.file("plain") + " exists and is not a folder"), std::string::npos) << r.err;
  auto k = authd_command({"keygen", "--out", dir.file("plain/keys")});
  EXPECT_EQ(k.exit_code, 1);
  EXPECT_NE(k.err.find(dir.file("plain") + " exists and is not a folder"), std::string::npos) << k.err;
  // Later tests in this process must not go on running from inside this test's folder.
  std::filesystem::current_path(cwd);
  ::unsetenv("STATE_DIRECTORY");
}

TEST(AuthdOperator, UnderSystemdReadinessIsSentOnceListening) {
  TempDir dir;
  std::string path = dir.file("notify");
  // This socket stands in for systemd's. It is bound before the server starts, because a datagram
  // sent to a path nobody has bound is not delivered.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The path and its terminator must fit in sun_path, which holds 108 bytes on Linux; snprintf
  // would cut a longer one short.
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  // The child takes its copy of the environment when it starts. The variable is therefore set just
  // before and removed just after, so that processes started later do not report to this socket.
  ChildProcess serve({authd_path(), "serve", "--keys", test_keys().dir, "--db", dir.file("l.db"), "--listen",
                      "127.0.0.173", "--port", "8921"},
                     dir.file("serve.log"));
  ::unsetenv("NOTIFY_SOCKET");
  pollfd p{fd, POLLIN, 0};
  // poll returns 1 when the descriptor has something to read and 0 when the 20 s run out.
  ASSERT_EQ(::poll(&p, 1, 20000), 1) << "no notification: " << slurp(dir.file("serve.log"));
  char buf[512];
  // One recv returns one whole datagram, so the checks below require the readiness and the status
  // text to come in the same message.
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  std::string message(buf, static_cast<size_t>(n));
  EXPECT_NE(message.find("READY=1"), std::string::npos) << message;
  EXPECT_NE(message.find("STATUS=listening on 127.0.0.173:8921"), std::string::npos) << message;
  // Ready means accepting: a purchase goes through at once.
  auto r = run_purchase("127.0.0.173", kPort, request_record({.vendor = "TEST"}), card_plaintext({.vendor = "TEST"}),
                        test_keys().op_public, 20s);
  // No product was added to this new ledger, so the purchase also shows that an order for vendor
  // TEST goes through without a catalog entry.
  EXPECT_EQ(r.result, 1) << r.failure;
  EXPECT_EQ(serve.terminate(), 0);
  ::close(fd);
}

TEST(AuthdOperator, RefusedRequestsAreRecordedAsNonChargesWithinTheAddressBucket) {
  TempDir dir;
  std::string db = dir.file("l.db");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  std::string statement = dir.file("statement");
  // One request that has to be refused, with the code expected as the server's first reply. An
  // empty record means that the request is built from the order.
  struct Refusal {
    TestOrder order;
    std::string record;  // instead of the order's
    int32_t reply;
  };
  // The sequence matters: ledger row i is compared with entry i further down, and rows 0 and 1 are
  // also checked by position.
  std::vector<Refusal> refusals = {{{.product = "Nothing"}, "", 20001},
                                   {{.price = "5.00"}, "", 20005},
                                   {{.version = "99"}, "", 20006},
                                   {{}, "not a record", 20002}};
  {
    // The burst of 4 equals the number of refusals in the list, so each of those still finds room
    // in the bucket.
    AuthdServer server("127.0.0.172", db, {"--acquirer-statement", statement, "--request-burst", "4",
                                           "--request-rate", "1"});
    for (const auto& r : refusals) {
      auto out = run_purchase("127.0.0.172", kPort, r.record.empty() ? request_record(r.order) : r.record,
                              card_plaintext(r.order), test_keys().op_public, 20s);
      EXPECT_EQ(out.first_reply, r.reply);
    }
    // The bucket of 4 is spent: further refusals are answered, not recorded.
    for (int i = 0; i < 6; ++i) {
      // The card text can stay empty, because the reply being checked is the first one, which
      // answers the request record.
      auto out = run_purchase("127.0.0.172", kPort, request_record({.product = "Nothing"}), "",
                              test_keys().op_public, 20s);
      EXPECT_EQ(out.first_reply, 20001);
    }
    EXPECT_EQ(server.terminate(), 0);
  }
  auto rows = ledger_rows(db);
  // Stops the test here if rows are missing, since the loop below indexes the first four.
  ASSERT_GE(rows.size(), 4u);
  // Ten requests were refused, 4 and then 6. The first four must be recorded; the bucket refills
  // slowly while the other six arrive, so up to two more rows are tolerated. Without the limit
  // there would be 10.
  EXPECT_LE(rows.size(), 6u) << "refusals beyond the address's bucket were recorded";
  const std::map<std::string, std::string> names = {
      {"20001", "unknown-product"}, {"20005", "price-differs"}, {"20006", "version-too-old"},
      {"20002", "malformed-request"}};
  for (size_t i = 0; i < refusals.size(); ++i) {
    const auto& row = rows[i];
    EXPECT_EQ(row.at("result"), std::to_string(refusals[i].reply));
    EXPECT_EQ(row.at("result_name"), names.at(row.at("result")));
    // Joining the two fields checks in one comparison that both are empty.
    EXPECT_EQ(row.at("brand") + row.at("last4"), "") << "a refusal has no card";
  }
  EXPECT_EQ(rows[0].at("product"), "Nothing");
  // The row keeps the price the buyer offered, 5.00 as 500 cents, and not the catalog's 1999.
  EXPECT_EQ(rows[1].at("amount_cents"), "500");
  EXPECT_EQ(ledger_rows(db, {"--result", "20005"}).size(), 1u);
  // A statement file that was never made also reads as empty, so this holds whether or not the
  // server creates it at start-up.
  EXPECT_EQ(slurp(statement), "") << "a refusal reached the card processor";
  // A set drops duplicates, so it is as large as the list of rows exactly when each number occurs
  // once.
  std::set<std::string> numbers;
  for (const auto& r : rows) numbers.insert(r.at("transaction"));
  EXPECT_EQ(numbers.size(), rows.size()) << "two rows share a transaction number";
}

TEST(AuthdOperator, ListingsInThreeFormatsNameEachResultAndFilterByIt) {
  TempDir dir;
  std::string db = dir.file("l.db");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  {
    AuthdServer server("127.0.0.172", db);
    // Three orders for three kinds of row: an ordinary one that is authorized, one with a card
    // that gets declined, and one in test mode. The comma and quotes in the last product name put
    // the escaping of CSV and JSON to work.
    TestOrder good, declined, test;
    declined.card = "4000000000000002";
    test.vendor = "TEST";
    test.product = "Odd, \"quoted\"";
    for (const auto& o : {good, declined, test}) {
      auto r = server.buy(request_record(o), card_plaintext(o));
      // A declined purchase is a completed one here: results 1 and 5 both pass.
      EXPECT_GE(r.result, 1) << r.failure;
    }
  }
  auto tsv = authd_command({"transactions", "list", "--db", db});
  // The whole header line is compared, so renaming, adding or moving a column fails here. Scripts
  // that read the listing depend on those names and their order.
  EXPECT_EQ(tsv.out.substr(0, tsv.out.find('\n')),
            "id\ttransaction\ttime\tvendor\tproduct\tamount_cents\tbrand\tlast4\texpiry\tmode\tresult\tresult_"
            "name\tprotocol\tstate"
            "\textra");
  // These three pieces span the mode, result and result_name columns, which ties each number to
  // its name and to the mode it was run in.
  EXPECT_NE(tsv.out.find("\tsimulated\t1\tauthorized\t"), std::string::npos) << tsv.out;
  EXPECT_NE(tsv.out.find("\tsimulated\t5\tdeclined\t"), std::string::npos) << tsv.out;
  EXPECT_NE(tsv.out.find("\ttest\t1\tauthorized\t"), std::string::npos) << tsv.out;
  EXPECT_EQ(tsv.out.find("live"), std::string::npos);
  auto only5 = ledger_rows(db, {"--result", "5"});
  ASSERT_EQ(only5.size(), 1u);
  EXPECT_EQ(only5[0].at("result_name"), "declined");
  // Two rows, because the test-mode purchase has result 1 just as the ordinary one has. The filter
  // does not look at the mode.
  EXPECT_EQ(ledger_rows(db, {"--result=1"}).size(), 2u);
  // "pending" is accepted as a filter beside the numbers. It finds nothing, as all three purchases
  // have been completed.
  EXPECT_TRUE(ledger_rows(db, {"--result", "pending"}).empty());
  auto csv = authd_command({"transactions", "list", "--format", "csv", "--db", db});
  EXPECT_EQ(csv.out.rfind("id,transaction,time,vendor,product,", 0), 0u) << csv.out;
  // A field with a comma or a quote is wrapped in quotes and its inner quotes are doubled: Odd,
  // "quoted" becomes "Odd, ""quoted""".
  EXPECT_NE(csv.out.find(",TEST,\"Odd, \"\"quoted\"\"\","), std::string::npos) << csv.out;
  auto json = authd_command({"transactions", "list", "--format=json", "--db", db});
  EXPECT_EQ(json.out.front(), '[');
  EXPECT_NE(json.out.find("\"product\": \"Odd, \\\"quoted\\\"\""), std::string::npos) << json.out;
  // result and protocol are written as JSON numbers, without quotes, while the names and the state
  // are strings.
  EXPECT_NE(json.out.find("\"mode\": \"simulated\", \"result\": 5, \"result_name\": \"declined\", \"protocol\": 1,"
                          " \"state\": \"rejected\", \"extra\": \"extra\"}"),
            std::string::npos)
      << json.out;
  // A listing with no rows is still a valid JSON document, an empty array.
  EXPECT_EQ(authd_command({"transactions", "list", "--format", "json", "--vendor", "NONE", "--db", db}).out, "[]\n");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Two, \"B\"", "5", "--disabled", "--db", db}).exit_code, 0);
  // "Two" comes before "Zorin" although it was added later, so the order is not that of insertion.
  // 5 cents must be padded to 0.05.
  EXPECT_EQ(authd_command({"catalog", "list", "--format", "csv", "--db", db}).out,
            "vendor,product,price_cents,price,status\n"
            "ACME,\"Two, \"\"B\"\"\",5,0.05,disabled\n"
            "ACME,Zorin,1999,19.99,enabled\n");
  EXPECT_EQ(authd_command({"catalog", "list", "--format=json", "--db", db}).out,
            "[\n"
            "  {\"vendor\": \"ACME\", \"product\": \"Two, \\\"B\\\"\", \"price_cents\": 5, \"price\": \"0.05\", \"status\": \"disabled\"},\n"
            "  {\"vendor\": \"ACME\", \"product\": \"Zorin\", \"price_cents\": 1999, \"price\": \"19.99\", \"status\": \"enabled\"}\n"
            "]\n");
  // --format belongs to the listings; remove has to refuse it as a usage error.
  EXPECT_EQ(authd_command({"catalog", "remove", "ACME", "Zorin", "--format", "csv", "--db", db}).exit_code, 2);
}

TEST(AuthdOperator, BackupDuringALoadRunHoldsEveryRowCommittedBeforeIt) {
  TempDir dir;
  std::string db = dir.file("l.db");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  // All six clients come from one address, and a purchase turned away for its rate would count as
  // failed. The limits are set far above what the clients can reach.
  AuthdServer server("127.0.0.172", db, {"--request-rate", "1000000", "--request-burst", "1000000"});
  std::atomic<bool> stop{false};
  std::atomic<int> authorized{0}, failed{0};
  std::vector<std::thread> clients;
  // Each thread takes its own copy of i, because the loop goes on changing the variable while the
  // threads run.
  for (int i = 0; i < 6; ++i)
    clients.emplace_back([&, i] {
      TestOrder o;
      if (i == 5) o.card = "4000000000000002";  // declined ones too
      while (!stop) {
        auto r = server.buy(request_record(o), card_plaintext(o));
        // Despite its name, authorized counts every completed purchase, declined (5) as well as
        // authorized (1). Anything else is a failure.
        if (r.result == 1 || r.result == 5) ++authorized; else ++failed;
      }
    });
  ASSERT_TRUE(wait_for([&] { return authorized >= 30; }, 60s));
  // Taken before the backup starts, so each row listed here was committed earlier and has to be in
  // the copy. The 30 completed purchases awaited above ensure that there are rows to look for.
  auto before = ledger_rows(db);
  std::string out = dir.file("backups/none-yet/copy.db");
  // Unlike keygen --out and --db, backup does not create the folder for its target; it fails with
  // status 1.
  auto missing_folder = authd_command({"backup", "--db", db, "--out", out});
  EXPECT_EQ(missing_folder.exit_code, 1);
  out = dir.file("copy.db");
  auto b = authd_command({"backup", "--db", db, "--out", out});
  // Read once the backup has returned. Twenty more completed purchases then prove that the server
  // is still working, and they also give the ledger rows that the copy cannot have.
  int during = authorized;
  ASSERT_TRUE(wait_for([&] { return authorized >= during + 20; }, 60s)) << "purchases stopped during the backup";
  // The clients look at the flag between purchases, so each finishes the one it has begun. After
  // the joins, failed can no longer change.
  stop = true;
  for (auto& t : clients) t.join();
  EXPECT_EQ(failed, 0);
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_NE(b.out.find(" ledger rows, 1 catalog entries"), std::string::npos) << b.out;
  EXPECT_EQ(mode_of(out), 0600u);
  // The copy must be complete in one file. With a write-ahead log beside it, copying the file
  // alone could lose rows.
  EXPECT_FALSE(std::filesystem::exists(out + "-wal"));
  {
    SqliteDb copy(out, false);
    // SQLite answers this check with the single row "ok" when it finds no damage, and with
    // descriptions of the problems otherwise.
    SqliteStmt check(copy, "PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.text_col(0), "ok");
  }
  auto copied = ledger_rows(out);
  std::map<std::string, LedgerRow> by_txn;
  // Indexed by transaction number, so that rows are matched by identity and not by their position
  // in the listing.
  for (auto& r : copied) by_txn[r.at("transaction")] = r;
  // More rows are allowed, since purchases went on between the first listing and the backup.
  ASSERT_GE(copied.size(), before.size());
  for (const auto& r : before) {
    auto it = by_txn.find(r.at("transaction"));
    ASSERT_NE(it, by_txn.end()) << "transaction " << r.at("transaction") << " committed before the backup is not in it";
    // A purchase pending in the first listing may have been completed by the time of the backup,
    // so its row need only exist. A finished row must be the same in every column.
    if (r.at("result") != "pending") {
      EXPECT_EQ(it->second, r);
    }
  }
  auto after = ledger_rows(db);
  EXPECT_GT(after.size(), copied.size()) << "the load went on after the backup";
  // Restoring is copying the file back: the copy serves as a database.
  EXPECT_NE(authd_command({"catalog", "list", "--db", out}).out.find("ACME\tZorin\t1999"), std::string::npos);
  // Never over an existing file.
  auto again = authd_command({"backup", "--db", db, "--out", out});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos);
  // The refused second backup has left the existing copy as it was, with the same number of rows.
  EXPECT_EQ(ledger_rows(out).size(), copied.size());
  EXPECT_EQ(server.terminate(), 0);
}

}  // namespace

namespace {

// An unreadable file gives an empty string, which the caller has to check for before it searches
// the text.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The man page's section of one command's options (".SS serve" up to the
// next subsection or section).
std::string man_section(const std::string& page, const std::string& command) {
  // The newlines on both sides make this match a whole line: looking for "receipt" does not stop
  // at ".SS receipts".
  size_t at = page.find("\n.SS " + command + "\n");
  if (at == std::string::npos) return "";
  // "\n.S" fits both .SS and .SH. The search starts one past the match, because the heading found
  // above begins with the same characters. For the last section there is no such line, and the
  // rest of the page is taken.
  size_t end = page.find("\n.S", at + 1);
  return page.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

// Every option the parser accepts is in the command's -h and in the man
// page's OPTIONS section, with its default; what the parser refuses as
// unknown is in neither. The man page also has the sections an operator
// looks for, and the store's footer is only under the commands with --db.
TEST(AuthdOperator, EveryOptionTheParserAcceptsIsInTheUsageAndTheManPage) {
  const std::string page = read_text(CARTWELL_MAN_PAGE);
  ASSERT_FALSE(page.empty()) << CARTWELL_MAN_PAGE;
  for (const char* section : {"OPTIONS", "SIGNALS", "ENVIRONMENT", "FILES", "EXIT STATUS"})
    EXPECT_NE(page.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << section;
  // How each command is run far enough to parse its options, and stopped
  // right after by a stray argument (no server starts, nothing is written).
  const std::map<std::string, std::vector<std::string>> runs = {
      {"keygen", {"keygen"}},
      {"serve", {"serve"}},
      {"catalog", {"catalog", "paint"}},
      {"transactions", {"transactions", "list"}},
      {"reconcile", {"reconcile"}},
      {"receipts", {"receipts", "revoked"}},
      {"backup", {"backup"}},
      {"db", {"db", "migrate"}},
      {"fingerprint", {"fingerprint"}},
      {"receipt", {"receipt", "verify"}},
  };
  size_t checked = 0;
  for (const std::string& command : command_names()) {
    // A command added to command_names() needs an entry in runs as well; until it has one, the
    // test stops here, before at() could throw.
    ASSERT_TRUE(runs.count(command)) << command;
    RunResult usage = authd_command({command, "--help"});
    ASSERT_EQ(usage.exit_code, 0) << command;
    const std::string section = man_section(page, command);
    bool has_db = false;
    for (const OptionSpec* o : options_of(command)) has_db = has_db || std::string(o->name) == "db";
    // An equality, so it fails both when a command with --db lacks the footer and when one without
    // --db shows it.
    EXPECT_EQ(usage.out.find("postgresql://") != std::string::npos, has_db) << command << ": " << usage.out;
    for (const OptionSpec* o : options_of(command)) {
      const std::string name = std::string("--") + o->name;
      // For --db of catalog this builds "catalog paint --db 0 stray-argument". An empty arg marks
      // an option that takes no value, so nothing is put after its name.
      std::vector<std::string> args = runs.at(command);
      args.push_back(name);
      if (*o->arg) args.push_back("0");
      args.push_back("stray-argument");
      RunResult r = authd_command(args);
      // The value "0" may well be refused, as it is for --threads. What counts is that the
      // option's name was recognised and that the run ended with an error.
      EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << name << " of " << command << ": " << r.err;
      EXPECT_NE(r.exit_code, 0) << name << " of " << command;
      // In the usage: the option, its value's name, and its default.
      std::string label = name + (*o->arg ? std::string(" ") + o->arg : "");
      // The newline and two spaces tie the match to the start of an option's line, and the space
      // at the end keeps a label from matching a longer one that begins with it.
      size_t line = usage.out.find("\n  " + label + " ");
      ASSERT_NE(line, std::string::npos) << label << " of " << command << ": " << usage.out;
      // The cut starts at the newline before the option, so the end is looked for from the
      // character after it.
      std::string shown = usage.out.substr(line, usage.out.find('\n', line + 1) - line);
      EXPECT_NE(shown.find(o->meaning), std::string::npos) << shown;
      // An empty fallback means that the option has no default to show.
      if (*o->fallback) {
        EXPECT_NE(shown.find(std::string("(default: ") + o->fallback + ")"), std::string::npos) << shown;
      }
      // In the man page, under the command.
      EXPECT_NE(section.find("\\fB" + name + "\\fR"), std::string::npos) << name << " of " << command;
      ++checked;
    }
    // Neither shows what the parser refuses.
    std::vector<std::string> bad = runs.at(command);
    bad.push_back("--no-such-option");
    RunResult unknown = authd_command(bad);
    EXPECT_NE(unknown.err.find("unknown option --no-such-option"), std::string::npos) << command << unknown.err;
  }
  // Keeps the test from passing on an empty or badly shortened option table, with which the loops
  // above would check next to nothing.
  EXPECT_GE(checked, 40u);
  // Options serve once missed in its usage and man page.
  for (const char* name : {"--metrics", "--log-level", "--log-format"}) {
    EXPECT_NE(authd_command({"serve", "--help"}).out.find(name), std::string::npos) << name;
    EXPECT_NE(man_section(page, "serve").find(std::string("\\fB") + name), std::string::npos) << name;
  }
  EXPECT_EQ(authd_command({"fingerprint", "--help"}).out.find("postgresql"), std::string::npos);
}

// cartwell-purchase answers --help and --version, and --port takes it to a
// server on another port: there the component's real session meets other
// operator keys and closes after the key message, which the server logs
// as a likely key mismatch naming the fingerprint it signs with.
TEST(AuthdOperator, PurchaseToolHelpVersionAndPortReachAServerOnAnotherPort) {
  auto help = run_process({CARTWELL_PURCHASE_PATH, "--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* name : {"--server HOST", "--port N", "--protocol 1|2", "--vendor V", "--help", "--version"})
    EXPECT_NE(help.out.find(name), std::string::npos) << name << ": " << help.out;
  std::string built = authd_command({"fingerprint", CARTWELL_BUILT_IN_PUBKEY}).out;
  built.pop_back();
  auto version = run_process({CARTWELL_PURCHASE_PATH, "--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("cartwell-purchase ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("operator key " + built), std::string::npos) << version.out;
  // A complete order shared by the runs below, so that the port is all that is wrong in the
  // refused ones.
  const std::vector<std::string> order = {"--vendor", "ACME",   "--product",        "Zorin",    "--price",
                                          "19.99",    "--card", "4111111111111111", "--expiry", "12/39"};
  // 0 and 65536 lie just outside the port numbers 1 to 65535; the other two are not numbers at
  // all.
  for (const char* bad : {"0", "65536", "x", ""}) {
    std::vector<std::string> argv = {CARTWELL_PURCHASE_PATH, "--server", "127.0.0.172", "--port", bad};
    argv.insert(argv.end(), order.begin(), order.end());
    auto r = run_process(argv);
    EXPECT_EQ(r.exit_code, 2) << bad << ": " << r.err;
    EXPECT_NE(r.err.find("--port"), std::string::npos) << r.err;
  }

  TempDir dir;
  std::string db = dir.file("l.db");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  std::string log = dir.file("serve.log");
  ChildProcess server(
      {authd_path(), "serve", "--keys", test_keys().dir, "--db", db, "--listen", "127.0.0.172", "--port", "18172"},
      log);
  // Opens the file anew on each call, as the server keeps adding to it.
  auto log_text = [&] {
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  // Waits up to 10 s, 200 rounds of 50 ms, for the start event. The assertion after the loop tells
  // a start from a wait that ran out.
  for (int i = 0; i < 200 && log_text().find("event=start") == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_NE(log_text().find("event=start"), std::string::npos) << log_text();
  std::vector<std::string> argv = {CARTWELL_PURCHASE_PATH, "--server", "127.0.0.172", "--port", "18172"};
  argv.insert(argv.end(), order.begin(), order.end());
  auto r = run_process(argv, 60s);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("key mismatch"), std::string::npos) << r.out;
  // The tool was given no --protocol and the log speaks of the version-2 key, so the fingerprint
  // to expect is that of operator2.pub, not operator.pub.
  std::string theirs = authd_command({"fingerprint", test_keys().dir + "/operator2.pub"}).out;
  theirs.pop_back();
  // The server may write its line after the tool has already exited, so the log gets up to 5 s to
  // show it.
  for (int i = 0; i < 100 && log_text().find("event=key_mismatch") == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  // One reading serves the three checks, so they judge the same state of the log.
  std::string text = log_text();
  EXPECT_NE(text.find("event=key_mismatch"), std::string::npos) << text;
  EXPECT_NE(text.find("version-2 operator key " + theirs), std::string::npos) << text;
  // The early close has to be logged as the mismatch it is, and not as a client that broke the
  // protocol.
  EXPECT_EQ(text.find("event=protocol_error"), std::string::npos) << text;
  EXPECT_EQ(server.terminate(), 0);
}
