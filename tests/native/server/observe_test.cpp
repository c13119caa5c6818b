// What the running server tells its operator, against the real process:
// the log line of every event with its fields (and never a card number),
// the metrics and health endpoint over HTTP, a SIGHUP that brings in a new
// encryption key (or keeps the old one when the new file is bad), SIGTERM
// under load, the catalog kept in memory yet changed by `catalog` commands.
// Binds 127.0.0.161 to 127.0.0.168.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "authd_fixture.h"
#include "crypto/key_fingerprint.h"
#include "crypto/keyfile.h"
#include "observe/log.h"
#include "observe/metrics.h"
#include "store/sqlite_db.h"
#include "wire/result_codes.h"

using namespace authd;
using namespace std::chrono_literals;

namespace {

// The positions matter: every_outcome picks entries 1, 2 and 3 for the declined,
// acquirer-unreachable and product-unavailable results, and no_card_number_in searches the log for
// each of the four. A card added to a test here belongs in this table too, or its number could
// appear in a log without a failure.
const char* const kCards[] = {"4111111111111111", "4000000000000002", "4000000000000119", "4000000000000127"};

// getline drops the newline and still yields a last line that has none, so a line caught half
// written comes back like a whole one. Empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The lines of one event (text format).
std::vector<std::string> events(const std::string& log, const std::string& event) {
  std::vector<std::string> out;
  // Two shapes match: the event followed by a space, or the event as the last thing on the line.
  // The space keeps "reload" from matching "reload_failed". The 7 is the length of " event=", so
  // for "stopped" the tail compared is 14 characters, and the size test keeps that subtraction
  // from wrapping below zero.
  for (auto& l : lines_of(log))
    if (l.find(" event=" + event + " ") != std::string::npos ||
        (l.size() >= event.size() + 7 && l.compare(l.size() - event.size() - 7, std::string::npos, " event=" + event) == 0))
      out.push_back(l);
  return out;
}

// A field's value in a text line, quotes removed; "" when absent.
std::string field(const std::string& line, const std::string& key) {
  // The leading space makes the key match whole: "encryption_fingerprint" is not found inside
  // "previous_encryption_fingerprint". The 2 added below skips that space and the equals sign.
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  if (at < line.size() && line[at] == '"') {
    // The next quote is the closing one, because log_text_value writes a quote inside a value as
    // \x22. The value is returned still escaped, so a test must look for "\x0a" as four characters
    // and not for a newline.
    size_t end = line.find('"', at + 1);
    return line.substr(at + 1, end - at - 1);
  }
  // For the last field on a line find gives npos; npos minus at is still far larger than the line,
  // and substr cuts it to what is left.
  return line.substr(at, line.find(' ', at) - at);
}

// The line of `event` whose field `key` is `value`.
std::string event_with(const std::string& log, const std::string& event, const std::string& key,
                       const std::string& value) {
  // The first matching line wins. Since field gives "" for an absent key, asking for the value ""
  // would also match a line that lacks the key.
  for (auto& l : events(log, event))
    if (field(l, key) == value) return l;
  return "";
}

// Used for whatever the server does on its own time after a signal or a disconnect. The condition
// is polled every 20 ms, so it should be cheap and harmless to repeat.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One more look after the deadline, so a condition that came true during the last sleep still
  // counts, and a limit of zero still checks once.
  return done();
}

struct HttpReply {
  // Stays 0 when the connection fails or the answer does not start with "HTTP/1.0 ", which lets a
  // test ask for "nobody listens here" as a status.
  int status = 0;
  std::string body;
};

// One HTTP/1.0 exchange, every wait bounded; status 0 when none came.
HttpReply http(const std::string& address, uint16_t port, const std::string& request) {
  HttpReply r;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Five seconds for each blocking call, not for the exchange as a whole: a server that keeps
  // sending small pieces can take longer.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return r;
  }
  // Without MSG_NOSIGNAL a server that had already closed the connection would raise SIGPIPE and
  // end the whole test process.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string all;
  char buf[4096];
  // HTTP/1.0 marks the end of the body by closing, so the loop reads until recv gives 0, or -1
  // when the timeout strikes. No Content-Length is looked at.
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, n);
  close(fd);
  // The prefix is 9 characters long, so for "HTTP/1.0 200 OK" atoi starts at the 2 and stops at
  // the space after 200.
  if (all.compare(0, 9, "HTTP/1.0 ") == 0) r.status = std::atoi(all.c_str() + 9);
  size_t body = all.find("\r\n\r\n");
  if (body != std::string::npos) r.body = all.substr(body + 4);
  return r;
}

HttpReply get(const std::string& address, uint16_t port, const std::string& path) {
  return http(address, port, "GET " + path + " HTTP/1.0\r\nHost: x\r\n\r\n");
}

// A sample's value from the Prometheus text ("name{labels}" exactly); -1 when absent.
double sample(const std::string& text, const std::string& series) {
  // The space after the series keeps a name from matching a longer one. Absence is -1, which
  // matters when two scrapes are subtracted: a counter absent at first and 1 later gives 1 - (-1)
  // = 2, so a test for a difference of 1 also requires the series to be served before its first
  // event.
  for (auto& l : lines_of(text))
    if (l.compare(0, series.size() + 1, series + " ") == 0) return std::stod(l.substr(series.size() + 1));
  return -1;
}

// The counter of one result code, under the name the server gives it
// (result_name is its table; the test checks the counting, not the table).
std::string by_code(int32_t code) {
  // The labels must stand in this order, code and then name, since sample compares the series as
  // plain text.
  return "cartwell_authd_transactions_total{code=\"" + std::to_string(code) + "\",name=\"" + result_name(code) + "\"}";
}

std::string catalog_db(const TempDir& dir) {
  // The database lives inside dir, so the caller must keep the TempDir alive for as long as a
  // server uses the path.
  std::string db = dir.file("ledger.db");
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this function
  // has one to return. The price is in cents: 1999 is 19.99.
  EXPECT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  return db;
}

// One purchase of every outcome the server decides, and what each answers.
struct Expected {
  TestOrder order;
  int32_t first_reply;
  // -1 where the server refuses in its first reply, since such a purchase never gets as far as a
  // result. A first_reply of 0 means that the server went on to send its key message.
  int32_t result;
};
std::vector<Expected> every_outcome() {
  std::vector<Expected> out;
  // The same order is reused for the card cases, with just the card changed, and then set back to
  // a fresh TestOrder before each later case. Without the reset a case would carry the previous
  // change along and could be answered for the wrong reason.
  TestOrder o;
  out.push_back({o, 0, kResultAuthorized});
  o.card = kCards[1];
  out.push_back({o, 0, kResultDeclined});
  o.card = kCards[2];
  out.push_back({o, 0, kResultAcquirerUnreachable});
  o.card = kCards[3];
  out.push_back({o, 0, kResultProductUnavailable});
  o = TestOrder{};
  // The request is accepted and the wrong amount shows in the final result, unlike the wrong price
  // further down, which is refused in the first reply.
  o.amount = 100;
  out.push_back({o, 0, kResultAmountDiffers});
  o = TestOrder{};
  o.product = "Nope";
  out.push_back({o, kReplyUnknownProduct, -1});
  o = TestOrder{};
  o.price = "9.99";
  out.push_back({o, kReplyPriceDiffers, -1});
  o = TestOrder{};
  o.version = "99";
  out.push_back({o, kReplyVersionTooOld, -1});
  return out;
}

void buy_every_outcome(const AuthdServer& s) {
  // Adds five decided purchases and three refusals to the server's counters; the metrics test
  // builds its totals on these numbers.
  for (const auto& e : every_outcome()) {
    auto r = s.buy(request_record(e.order), card_plaintext(e.order));
    ASSERT_EQ(r.first_reply, e.first_reply) << e.order.card << " " << r.failure;
    ASSERT_EQ(r.result, e.result) << e.order.card << " " << r.failure;
  }
}

int32_t send_malformed(const std::string& address) {
  WireClient c(address, kPort, 10s);
  // The text is framed properly but is no record, so the refusal comes from parsing the content
  // and not from a bad length. The -1 returned when no answer arrives equals no reply code the
  // tests expect.
  c.send(frame_request("not a record"));
  return c.read_int().value_or(-1);
}

void fail_ledger_inserts(const std::string& db, bool on) {
  // The trigger is stored in the database itself, so one created from this connection also acts on
  // the server's inserts. Calls must alternate, on and then off: SQLite refuses to create a
  // trigger that exists or to drop one that does not. The text given to RAISE is what the server's
  // log line is later searched for.
  SqliteDb d(db, false);
  d.exec(on ? "CREATE TRIGGER fail BEFORE INSERT ON ledger BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"
            : "DROP TRIGGER fail");
}

void no_card_number_in(const std::string& log) {
  for (const char* card : kCards) EXPECT_EQ(log.find(card), std::string::npos) << card << "\n" << log;
}

}  // namespace

TEST(AuthdLogFormat, ValuesFromTheNetworkStayOnOneLineAndInTheirField) {
  EXPECT_EQ(log_text_value("ACME"), "ACME");
  // An empty value is written as two quotes, so the field stays visible and the next one cannot be
  // read as its value.
  EXPECT_EQ(log_text_value(""), "\"\"");
  EXPECT_EQ(log_text_value("a b"), "\"a b\"");
  // The newline becomes the four characters \x0a, so the value cannot start a line of its own, and
  // the quotes keep " level=error" from reading as a separate field.
  EXPECT_EQ(log_text_value("x\n level=error"), "\"x\\x0a level=error\"");
  EXPECT_EQ(log_text_value("say \"hi\""), "\"say \\x22hi\\x22\"");
  // Escaping alone does not bring quotes; this value has no space. The backslash is itself
  // escaped, so a client that sends the text "\x0a" cannot be confused with one that sends a real
  // newline.
  EXPECT_EQ(log_text_value("\x1b[2J\\"), "\\x1b[2J\\x5c");
  // The newline is first turned into the text \x0a and the backslash of that text is then escaped
  // for JSON, so a JSON parser gives back the four characters and no control character.
  EXPECT_EQ(log_json_value("say \"hi\"\n"), "\"say \\\"hi\\\"\\\\x0a\"");
  // Bytes of UTF-8 text outside ASCII pass through unchanged and are not escaped.
  EXPECT_EQ(log_json_value("Zörin"), "\"Zörin\"");
}

// Many threads logging at once into one pipe: every line arrives whole and
// once, each thread's lines in the order it finished them, lines longer
// than a pipe's atomic write included, and every line is in the pipe by the
// time its LogLine is gone (there is nothing left to flush), in both forms.
TEST(AuthdLogFormat, LinesFromManyThreadsArriveWholeInOrderAndBeforeTheyReturn) {
  for (LogFormat format : {LogFormat::Text, LogFormat::Json}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string got;
    // The reader has to run beside the writers: a pipe holds a limited amount, and the 12000 lines
    // are far more than that, so without a reader the writers would block and the joins would
    // never return.
    std::thread reader([&] {
      char buf[65536];
      for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    });
    configure_log(LogLevel::Info, format);
    set_log_fd(fds[1]);
    constexpr int kThreads = 8, kLines = 1500;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) {
          // Every 100th line is longer than 4096 bytes.
          std::string pad(i % 100 == 7 ? 5000 : static_cast<size_t>(i % 50), 'x');
          // The temporary LogLine ends with this statement, and that is the moment its line must
          // be in the pipe. The "end" field comes last so that a cut line can be told from a whole
          // one.
          LogLine(LogLevel::Info, "probe").field("thread", t).field("seq", i).text("pad", pad).field("end", 1);
        }
      });
    // The order of these steps matters. The writers finish first, then the logger is pointed back
    // at stderr so that it holds no closed descriptor, and then the write end is closed. That
    // close is what gives the reader its end of file; without it the join below would wait for
    // good.
    for (auto& w : writers) w.join();
    set_log_fd(2);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    // The log settings are shared by the whole process, so they are put back for the tests that
    // run after this one.
    configure_log(LogLevel::Info, LogFormat::Text);

    // The sequence number expected next from each thread. A lost, repeated or reordered line shows
    // as a mismatch here.
    std::vector<int> next(kThreads, 0);
    std::istringstream in(got);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
      ++lines;
      int t = -1, i = -1;
      if (format == LogFormat::Text) {
        ASSERT_EQ(line.rfind("time=", 0), 0u) << line.substr(0, 80);
        ASSERT_EQ(std::sscanf(line.c_str() + line.find(" thread="), " thread=%d seq=%d", &t, &i), 2);
        // " end=1" is 6 characters; the JSON form below ends in 9 characters, the closing brace
        // included.
        ASSERT_EQ(line.substr(line.size() - 6), " end=1") << line.substr(0, 80);
      } else {
        ASSERT_EQ(line.rfind("{\"time\":", 0), 0u) << line.substr(0, 80);
        ASSERT_EQ(std::sscanf(line.c_str() + line.find(",\"thread\":"), ",\"thread\":%d,\"seq\":%d", &t, &i), 2);
        ASSERT_EQ(line.substr(line.size() - 9), ",\"end\":1}") << line.substr(0, 80);
      }
      ASSERT_GE(t, 0);
      ASSERT_LT(t, kThreads);
      EXPECT_EQ(i, next[t]) << "thread " << t;
      next[t] = i + 1;
      size_t pad = line.find(format == LogFormat::Text ? "pad=" : "\"pad\":");
      ASSERT_NE(pad, std::string::npos);
      EXPECT_EQ(line.find_first_not_of("x\"", pad + (format == LogFormat::Text ? 4 : 6)),
                line.find(format == LogFormat::Text ? " end=" : ",\"end\""));
    }
    // Together with the per-thread check below this rules out both lost and extra lines.
    EXPECT_EQ(lines, kThreads * kLines);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
  }
}

TEST(AuthdObserve, EveryEventIsLoggedWithItsFieldsAndNoCardNumber) {
  TempDir dir;
  std::string db = catalog_db(dir);
  // The two limits are kept short because clients further down wait for the server to hang up on
  // them, and those clients give up after 10 seconds themselves.
  AuthdServer s("127.0.0.161", db, {"--request-timeout", "1", "--timeout", "2"});
  // at(0) throws when there is no such line, which gtest reports as a failure of this test.
  std::string start = events(s.log(), "start").at(0);
  EXPECT_NE(start.find("level=notice"), std::string::npos) << start;
  EXPECT_EQ(field(start, "listen"), "127.0.0.161:8921") << start;
  EXPECT_EQ(field(start, "operator_key_bits"), "512") << start;
  EXPECT_EQ(field(start, "encryption_key_bits"), "2048") << start;
  EXPECT_EQ(field(start, "encryption_fingerprint").size(), 16u) << start;
  EXPECT_EQ(field(start, "operator_fingerprint").size(), 16u) << start;
  EXPECT_EQ(field(start, "store"), db) << start;
  EXPECT_EQ(field(start, "card_processor"), "simulated") << start;

  // Maps a result code to the transaction number that got it. Refused purchases are left out;
  // their log lines are looked up by result code instead.
  std::map<int32_t, uint32_t> txn_of;
  for (const auto& e : every_outcome()) {
    auto r = s.buy(request_record(e.order), card_plaintext(e.order));
    ASSERT_EQ(r.first_reply, e.first_reply) << r.failure;
    ASSERT_EQ(r.result, e.result) << r.failure;
    if (e.result != -1) txn_of[e.result] = r.transaction;
  }
  EXPECT_EQ(send_malformed(s.address()), kReplyMalformedRequest);
  TestOrder evil;
  // The vendor is not in the catalog, so the server refuses it and logs the name it was sent. The
  // checks after shutdown look at how the newline in it was written.
  evil.vendor = "Evil vendor\nevent=forged";
  EXPECT_EQ(s.buy(request_record(evil), card_plaintext(evil)).first_reply, kReplyUnknownProduct);
  {
    // Two bytes of a request, then nothing: closed at the request limit.
    WireClient slow(s.address(), kPort, 10s);
    // The length is given because the constructor without one stops at the first zero byte and
    // would send nothing.
    slow.send(std::string("\0\0", 2));
    EXPECT_TRUE(slow.wait_closed());
  }
  uint32_t broken_txn = 0;
  {
    // The key message taken, then half a card data header and gone.
    WireClient c(s.address(), kPort, 10s);
    c.send(frame_request(request_record(TestOrder{})));
    ASSERT_EQ(c.read_int(), 0);
    auto msg = read_key_message(c);
    ASSERT_TRUE(msg);
    // The number is taken from the signed key message, since this client never receives a result
    // that would carry it.
    broken_txn = CheckKeyMessage(*msg, test_keys().op_public)->transaction;
    // Six bytes, and then the client is destroyed at the end of the block, so the server sees the
    // stream end inside the card data.
    c.send(std::string(6, '\0'));
  }
  uint32_t idle_txn = 0;
  {
    // The key message taken, then silence: closed at --timeout.
    WireClient c(s.address(), kPort, 10s);
    c.send(frame_request(request_record(TestOrder{})));
    ASSERT_EQ(c.read_int(), 0);
    auto msg = read_key_message(c);
    ASSERT_TRUE(msg);
    idle_txn = CheckKeyMessage(*msg, test_keys().op_public)->transaction;
    // Returning true means the server ended the connection; this client sends nothing after its
    // request.
    EXPECT_TRUE(c.wait_closed());
  }
  // The trigger goes in after the other purchases, so theirs are stored normally and just the next
  // one fails. That purchase still gets a transaction number, which the log checks use.
  fail_ledger_inserts(db, true);
  auto failed = s.buy(request_record(TestOrder{}), card_plaintext(TestOrder{}));
  EXPECT_EQ(failed.result, kResultStorageFailure);
  fail_ledger_inserts(db, false);
  // The server notices the broken connection in its own time. Waiting for the line before SIGTERM
  // keeps the shutdown from racing with it.
  ASSERT_TRUE(wait_until([&] { return !event_with(s.log(), "protocol_error", "txn", std::to_string(broken_txn)).empty(); }))
      << s.log();
  ASSERT_EQ(s.terminate(), 0);
  // Read after the process has ended, so that the shutdown and stopped lines are included.
  std::string log = s.log();

  for (auto [code, txn] : txn_of) {
    std::string line = event_with(log, "transaction", "txn", std::to_string(txn));
    ASSERT_FALSE(line.empty()) << code << "\n" << log;
    EXPECT_EQ(field(line, "vendor"), "ACME") << line;
    EXPECT_EQ(field(line, "product"), "Zorin") << line;
    // The logged amount is the one the purchase carried and not the catalog price: the mismatched
    // purchase shows 100, the others 1999.
    EXPECT_EQ(field(line, "amount_cents"), code == kResultAmountDiffers ? "100" : "1999") << line;
    EXPECT_EQ(field(line, "result"), std::to_string(code)) << line;
    EXPECT_EQ(field(line, "result_name"), result_name(code)) << line;
    // rfind with position 0 is a prefix test. The client's port differs from run to run, so the
    // address and the colon are as much as can be compared.
    EXPECT_EQ(field(line, "peer").rfind("127.0.0.1:", 0), 0u) << line;
    EXPECT_GT(std::stod(field(line, "seconds")), 0.0) << line;
  }
  std::string stored = event_with(log, "transaction", "txn", std::to_string(failed.transaction));
  EXPECT_EQ(field(stored, "result"), "30010") << log;
  std::string store_failure = event_with(log, "store_failure", "txn", std::to_string(failed.transaction));
  EXPECT_NE(field(store_failure, "error").find("disk I/O error"), std::string::npos) << log;
  EXPECT_NE(store_failure.find("level=error"), std::string::npos) << store_failure;
  size_t failure_lines = 0;  // one failed write, one line (its retry is not news)
  for (auto& l : events(log, "store_failure")) failure_lines += field(l, "txn") == std::to_string(failed.transaction);
  EXPECT_EQ(failure_lines, 1u) << log;

  // Plain numbers and not the constants, so a changed value in result_codes.h would show here as a
  // line not found.
  for (int32_t code : {20001, 20005, 20006, 20002}) {
    std::string line = event_with(log, "refused", "result", std::to_string(code));
    ASSERT_FALSE(line.empty()) << code << "\n" << log;
    EXPECT_EQ(field(line, "result_name"), result_name(code)) << line;
    EXPECT_EQ(field(line, "peer").rfind("127.0.0.1:", 0), 0u) << line;
  }
  EXPECT_EQ(field(event_with(log, "refused", "result", "20005"), "price"), "9.99");
  EXPECT_EQ(field(event_with(log, "refused", "result", "20006"), "client_version"), "99");
  EXPECT_EQ(field(event_with(log, "refused", "product", "Nope"), "vendor"), "ACME");
  // The forged field stays inside its value, on the refused line.
  std::string forged = event_with(log, "refused", "vendor", "Evil vendor\\x0aevent=forged");
  // The value searched for holds a backslash and "x0a" as text, so finding it proves that the
  // newline was escaped and that the rest stayed inside the vendor field.
  EXPECT_FALSE(forged.empty()) << log;
  for (auto& l : lines_of(log)) EXPECT_EQ(l.rfind("event=forged", 0), std::string::npos) << l;
  // events wants a space before "event=", and in the escaped value an "a" stands there, so the
  // forged text does not count as an event.
  EXPECT_TRUE(events(log, "forged").empty());

  std::string timeout = event_with(log, "timeout", "stage", "request");
  EXPECT_EQ(field(timeout, "peer").rfind("127.0.0.1:", 0), 0u) << log;
  std::string idle = event_with(log, "timeout", "txn", std::to_string(idle_txn));
  EXPECT_EQ(field(idle, "stage"), "card_data") << log;
  EXPECT_NE(idle.find("level=warn"), std::string::npos) << idle;
  std::string broken = event_with(log, "protocol_error", "txn", std::to_string(broken_txn));
  EXPECT_EQ(field(broken, "stage"), "card_data") << broken;
  EXPECT_EQ(field(broken, "peer").rfind("127.0.0.1:", 0), 0u) << broken;
  EXPECT_FALSE(field(broken, "error").empty()) << broken;

  EXPECT_EQ(field(events(log, "signal").at(0), "signal"), "SIGTERM");
  EXPECT_EQ(events(log, "shutdown").size(), 1u) << log;
  EXPECT_EQ(events(log, "stopped").size(), 1u) << log;
  // The port probes of the fixture and the tests' own are no news.
  EXPECT_TRUE(events(log, "closed").empty());
  // A raw newline from any value would leave a line that does not start with the time, so this
  // covers the fields not checked one by one.
  for (auto& l : lines_of(log)) EXPECT_EQ(l.rfind("time=", 0), 0u) << l;
  no_card_number_in(log);
}

TEST(AuthdObserve, JsonLinesCarryTheSameFieldsAndLevelsFilterThem) {
  TempDir dir;
  std::string db = catalog_db(dir);
  {
    // The inner scope ends this server before the next one binds the same address and port.
    AuthdServer s("127.0.0.162", db, {"--log-format", "json"});
    ASSERT_EQ(s.buy(request_record(TestOrder{}), card_plaintext(TestOrder{})).result, kResultAuthorized);
    TestOrder evil;
    evil.vendor = "AC\"ME\n";
    EXPECT_EQ(s.buy(request_record(evil), card_plaintext(evil)).first_reply, kReplyUnknownProduct);
    ASSERT_EQ(s.terminate(), 0);
    std::string log = s.log();
    int transactions = 0, refused = 0;
    for (auto& l : lines_of(log)) {
      ASSERT_TRUE(l.size() > 2 && l.front() == '{' && l.back() == '}') << l;
      EXPECT_NE(l.find("\"level\":\""), std::string::npos) << l;
      if (l.find("\"event\":\"transaction\"") != std::string::npos) {
        ++transactions;
        EXPECT_NE(l.find("\"vendor\":\"ACME\",\"product\":\"Zorin\",\"amount_cents\":1999"), std::string::npos) << l;
        EXPECT_NE(l.find("\"result\":1,\"result_name\":\"authorized\""), std::string::npos) << l;
      }
      if (l.find("\"event\":\"refused\"") != std::string::npos) {
        ++refused;
        // In the log the quote appears as \" and the newline as \\x0a; the C++ literal doubles
        // each of those backslashes once more.
        EXPECT_NE(l.find("\"vendor\":\"AC\\\"ME\\\\x0a\""), std::string::npos) << l;
      }
    }
    EXPECT_EQ(transactions, 1) << log;
    EXPECT_EQ(refused, 1) << log;
    EXPECT_NE(log.find("\"event\":\"start\""), std::string::npos);
    EXPECT_NE(log.find("\"card_processor\":\"simulated\""), std::string::npos);
    no_card_number_in(log);
  }
  {
    TempDir other;
    std::string db2 = catalog_db(other);
    // A fresh database and a server with a higher threshold: the transaction line is filtered out,
    // while the start line, which is at level notice, still appears.
    AuthdServer s("127.0.0.162", db2, {"--log-level", "warn"});
    ASSERT_EQ(s.buy(request_record(TestOrder{}), card_plaintext(TestOrder{})).result, kResultAuthorized);
    ASSERT_EQ(s.terminate(), 0);
    EXPECT_TRUE(events(s.log(), "transaction").empty()) << s.log();
    EXPECT_EQ(events(s.log(), "start").size(), 1u) << s.log();  // start and stop are always told
    EXPECT_EQ(events(s.log(), "stopped").size(), 1u) << s.log();
  }
  // The command must refuse the value and exit with 2 before it serves; a value taken as good
  // would leave it running instead of returning.
  EXPECT_EQ(authd_command({"serve", "--keys", test_keys().dir, "--db", db, "--log-level", "loud"}).exit_code, 2);
  EXPECT_EQ(authd_command({"serve", "--keys", test_keys().dir, "--db", db, "--log-format", "xml"}).exit_code, 2);
}

TEST(AuthdObserve, MetricsCountEveryOutcomeAndHealthFollowsTheStore) {
  TempDir dir;
  std::string db = catalog_db(dir);
  const std::string at = "127.0.0.164";
  const uint16_t port = 9164;
  AuthdServer s(at, db, {"--metrics", at + ":9164"});
  // The baseline. The counters below are compared as differences to this scrape, so what the
  // server counted while starting does not matter.
  HttpReply before = get(at, port, "/metrics");
  ASSERT_EQ(before.status, 200);
  buy_every_outcome(s);
  EXPECT_EQ(send_malformed(at), kReplyMalformedRequest);
  fail_ledger_inserts(db, true);
  EXPECT_EQ(s.buy(request_record(TestOrder{}), card_plaintext(TestOrder{})).result, kResultStorageFailure);
  fail_ledger_inserts(db, false);
  HttpReply after = get(at, port, "/metrics");
  ASSERT_EQ(after.status, 200);
  // Ten codes, each met exactly once: eight from buy_every_outcome, one malformed request and one
  // storage failure.
  for (int32_t code : {1, 5, 30007, 50050, 40009, 20001, 20005, 20006, 20002, 30010})
    EXPECT_EQ(sample(after.body, by_code(code)) - sample(before.body, by_code(code)), 1) << code << after.body;
  EXPECT_EQ(sample(after.body, "cartwell_authd_transaction_seconds_count") -
                sample(before.body, "cartwell_authd_transaction_seconds_count"),
            10);
  // The buckets of a Prometheus histogram are cumulative, so the +Inf bucket has to equal the
  // count.
  EXPECT_EQ(sample(after.body, "cartwell_authd_transaction_seconds_bucket{le=\"+Inf\"}"),
            sample(after.body, "cartwell_authd_transaction_seconds_count"));
  EXPECT_GT(sample(after.body, "cartwell_authd_transaction_seconds_sum"), 0);
  EXPECT_EQ(sample(after.body, "cartwell_authd_store_errors_total") -
                sample(before.body, "cartwell_authd_store_errors_total"),
            1)
      << s.log();
  // Five decided rows, four of them pending first and then settled, and the failed insert.
  EXPECT_GE(sample(after.body, "cartwell_authd_commit_batch_entries_sum") -
                sample(before.body, "cartwell_authd_commit_batch_entries_sum"),
            9);
  EXPECT_GE(sample(after.body, "cartwell_authd_commit_batch_entries_count"), 1);

  {
    // Connects and sends nothing. The gauge is polled because the server accepts in its own time.
    // It reads exactly 1 although the scrape is a connection as well, so scrapes are not counted
    // in it.
    WireClient held(at, kPort, 10s);
    EXPECT_TRUE(wait_until([&] { return sample(get(at, port, "/metrics").body, "cartwell_authd_open_connections") == 1; }));
  }
  EXPECT_TRUE(wait_until([&] { return sample(get(at, port, "/metrics").body, "cartwell_authd_open_connections") == 0; }));

  HttpReply health = get(at, port, "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  {
    SqliteDb d(db, false);
    // The WHEN clause limits the failure to the row the health check writes; other rows of the
    // counters table can still be inserted.
    d.exec("CREATE TRIGGER nohealth BEFORE INSERT ON counters WHEN NEW.name = 'health_check'"
           " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }
  health = get(at, port, "/healthz");
  // The health answer carries the store's own error text, so an operator sees the cause without
  // the log.
  EXPECT_EQ(health.status, 503);
  EXPECT_NE(health.body.find("disk full"), std::string::npos) << health.body;
  {
    SqliteDb d(db, false);
    d.exec("DROP TRIGGER nohealth");
  }
  // Healthy again without a restart: the answer follows the store's state at each request.
  EXPECT_EQ(get(at, port, "/healthz").status, 200);
  EXPECT_EQ(get(at, port, "/other").status, 404);
  EXPECT_EQ(http(at, port, "POST /metrics HTTP/1.0\r\n\r\n").status, 405);
  EXPECT_EQ(http(at, port, "nonsense\r\n\r\n").status, 400);
  // A head that never ends is cut at its limit, and the server carries on.
  EXPECT_EQ(http(at, port, "GET /metrics HTTP/1.0\r\nX: " + std::string(8000, 'a')).status, 400);
  EXPECT_EQ(get(at, port, "/healthz").status, 200);
  ASSERT_EQ(s.terminate(), 0);
  EXPECT_EQ(get(at, port, "/healthz").status, 0);  // gone with the server
}

TEST(AuthdObserve, MetricsGivenAsABarePortListenOnLoopbackAndTheRateLimitIsCounted) {
  TempDir dir;
  std::string db = catalog_db(dir);
  // With a burst of 1 the first purchase uses up the allowance, so the second, sent straight after
  // it, is turned away in its first reply.
  AuthdServer s("127.0.0.165", db, {"--metrics", "9165", "--request-burst", "1", "--request-rate", "1"});
  EXPECT_EQ(get("127.0.0.1", 9165, "/healthz").status, 200);
  // The metrics port is not opened on the address that serves purchases; a bare port means
  // loopback.
  EXPECT_EQ(get("127.0.0.165", 9165, "/healthz").status, 0);
  ASSERT_EQ(s.buy(request_record(TestOrder{}), card_plaintext(TestOrder{})).result, kResultAuthorized);
  EXPECT_EQ(s.buy(request_record(TestOrder{}), card_plaintext(TestOrder{})).first_reply, kReplyTooManyRequests);
  EXPECT_EQ(sample(get("127.0.0.1", 9165, "/metrics").body, by_code(kReplyTooManyRequests)), 1);
  ASSERT_EQ(s.terminate(), 0);
  EXPECT_EQ(field(event_with(s.log(), "refused", "result", "20007"), "result_name"), "too_many_requests");
  // 0 and 70000 fall outside the usable ports 1 to 65535. The other two are host names, and even
  // "localhost" is refused: the address has to be given in numbers.
  for (const char* bad : {"0", "70000", "host:9165", "localhost:1"})
    EXPECT_EQ(authd_command({"serve", "--keys", test_keys().dir, "--db", db, "--metrics", bad}).exit_code, 2) << bad;
}

namespace {

// A purchase that reads the key the server sent: its p tells which key was used.
struct KeyedPurchase {
  // Stays 0 when no verified key message came, and no key has a p of 0, so a comparison with a
  // real key then fails.
  mpz_class p;
  int32_t result = -1;
};

// Takes the key message now; finish() sends the card data under it.
class OpenPurchase {
 public:
  // A constructor cannot use gtest's ASSERT macros, so each failure just returns with key_ empty.
  // finish then reports p as 0 and result as -1, and the caller's checks fail on those.
  explicit OpenPurchase(const std::string& address) : c_(address, kPort, 20s) {
    c_.send(frame_request(request_record(TestOrder{})));
    if (c_.read_int() != 0) return;
    auto msg = read_key_message(c_);
    if (!msg) return;
    key_ = CheckKeyMessage(*msg, test_keys().op_public);
  }
  KeyedPurchase finish() {
    KeyedPurchase out;
    if (!key_) return out;
    // Taken from the key this connection was sent, so two purchases open at the same time can show
    // two different keys.
    out.p = key_->enc.p;
    c_.send(encrypt_card_data(key_->enc, card_plaintext(TestOrder{})));
    out.result = c_.read_int().value_or(-1);
    return out;
  }

 private:
  WireClient c_;
  std::optional<UnpackedKey> key_;
};

void copy_private(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  // Owner-only, whatever mode the source file had, because copy_file carries the source's
  // permissions over.
  chmod(to.c_str(), 0600);
}

// A key folder the test may change (a rotation): the test keys' operator
// and encryption keys, owner-only.
std::string key_folder_of_its_own(TempDir& dir) {
  // Holds two files and no operator2.key. The key mismatch test relies on that: it expects the
  // warning the server gives for such a folder.
  std::string keys = dir.file("keys");
  std::filesystem::create_directory(keys);
  copy_private(test_keys().dir + "/operator.key", keys + "/operator.key");
  copy_private(test_keys().dir + "/encryption.key", keys + "/encryption.key");
  return keys;
}

}  // namespace

TEST(AuthdObserve, SighupBringsInANewEncryptionKeyAndKeepsTheOldOneWhenTheNewFileIsBad) {
  TempDir dir;
  std::string db = catalog_db(dir);
  std::string keys = key_folder_of_its_own(dir);
  AuthdServer s("127.0.0.166", db, {}, {"--keys", keys});
  const mpz_class old_p = test_keys().enc.p;
  EXPECT_EQ(OpenPurchase(s.address()).finish().p, old_p);

  // Under way when the key changes: it finishes with the key it was sent.
  OpenPurchase under_way(s.address());
  // --force because encryption.key is already there. 1024 bits instead of 2048 makes the change
  // visible in the log's key size as well.
  ASSERT_EQ(authd_command({"keygen", "--out", keys, "--encryption-only", "--force", "--encryption-bits", "1024"})
                .exit_code,
            0);
  const mpz_class new_p = read_key_file(keys + "/encryption.key", KeyKind::EncryptionPrivate).p;
  ASSERT_NE(new_p, old_p);
  ASSERT_EQ(kill(s.pid(), SIGHUP), 0);
  // The signal returns at once and the reload happens later, so the log line is what tells that
  // the new key is in use.
  ASSERT_TRUE(wait_until([&] { return !events(s.log(), "reload").empty(); })) << s.log();
  KeyedPurchase next = OpenPurchase(s.address()).finish();
  EXPECT_EQ(next.p, new_p);
  EXPECT_EQ(next.result, kResultAuthorized);
  KeyedPurchase old = under_way.finish();
  EXPECT_EQ(old.p, old_p);
  EXPECT_EQ(old.result, kResultAuthorized);
  std::string reload = events(s.log(), "reload").at(0);
  EXPECT_EQ(field(reload, "encryption_key_bits"), "1024");
  // The line says which key went and which came, so a rotation that did not
  // take shows as such.
  const std::string old_fp = key_fingerprint_hex(test_keys().enc, KeyKind::EncryptionPrivate);
  const std::string new_fp = key_fingerprint_hex(read_key_file(keys + "/encryption.key", KeyKind::EncryptionPrivate),
                                                 KeyKind::EncryptionPrivate);
  EXPECT_EQ(field(reload, "previous_encryption_fingerprint"), old_fp) << reload;
  EXPECT_EQ(field(reload, "encryption_fingerprint"), new_fp) << reload;
  EXPECT_EQ(field(reload, "encryption_key_changed"), "yes") << reload;
  EXPECT_NE(reload.find("replaced: " + old_fp + " -> " + new_fp), std::string::npos) << reload;
  // The same file again: nothing to rotate, and the line says so.
  ASSERT_EQ(kill(s.pid(), SIGHUP), 0);
  // Counts to 2, since the first reload line is still in the log and a test for "not empty" would
  // pass at once.
  ASSERT_TRUE(wait_until([&] { return events(s.log(), "reload").size() == 2; })) << s.log();
  std::string again = events(s.log(), "reload").at(1);
  EXPECT_EQ(field(again, "encryption_key_changed"), "no") << again;
  EXPECT_EQ(field(again, "previous_encryption_fingerprint"), new_fp) << again;
  EXPECT_NE(again.find("encryption key unchanged (" + new_fp + ")"), std::string::npos) << again;
  EXPECT_EQ(OpenPurchase(s.address()).finish().p, new_p);

  // A broken file, and one of too small a key: logged, the key in use stays.
  const struct {
    const char* what;
    std::string text;
  } bad[] = {{"garbage", "not a key\n"}, {"truncated", "cartwell-encryption-private-v1\n"}};
  for (size_t i = 0; i < std::size(bad); ++i) {
    {
      // The temporary stream closes at the end of the statement, so the whole text is in the file
      // before the signal makes the server read it.
      std::ofstream(keys + "/encryption.key", std::ios::trunc) << bad[i].text;
    }
    ASSERT_EQ(kill(s.pid(), SIGHUP), 0);
    // i + 1 because the lines of earlier rounds stay in the log.
    ASSERT_TRUE(wait_until([&] { return events(s.log(), "reload_failed").size() == i + 1; })) << s.log();
    KeyedPurchase kept = OpenPurchase(s.address()).finish();
    EXPECT_EQ(kept.p, new_p) << bad[i].what;
    EXPECT_EQ(kept.result, kResultAuthorized) << bad[i].what;
  }
  std::string failed = events(s.log(), "reload_failed").at(0);
  EXPECT_NE(failed.find("level=error"), std::string::npos) << failed;
  // A failed reload names the key still in use, which is the one from the last good rotation and
  // not the one the server started with.
  EXPECT_EQ(field(failed, "encryption_fingerprint"), new_fp) << failed;
  EXPECT_NE(field(failed, "error").find("encryption.key"), std::string::npos) << failed;
  EXPECT_TRUE(s.running());
  ASSERT_EQ(s.terminate(), 0);
}

TEST(AuthdObserve, SigtermUnderLoadLeavesEveryAuthorizedPurchaseInTheLedger) {
  TempDir dir;
  std::string db = catalog_db(dir);
  // All eight clients come from one address, so the limits per address are raised far out of the
  // way. Otherwise purchases would be refused for their rate and the load would drop.
  AuthdServer s("127.0.0.167", db, {"--threads", "4", "--max-per-address", "1000", "--request-burst", "100000",
                                    "--request-rate", "100000"});
  std::atomic<bool> stop{false};
  std::mutex m;
  // Guarded by m while the clients run; read without the lock once they are joined.
  std::set<uint32_t> authorized;
  std::atomic<int> done{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i)
    clients.emplace_back([&] {
      while (!stop) {
        auto r = s.buy(request_record(TestOrder{}), card_plaintext(TestOrder{}), 10s);
        if (r.result == kResultAuthorized) {
          std::lock_guard<std::mutex> lock(m);
          authorized.insert(r.transaction);
        }
        // Once the server stops answering, each attempt fails quickly. The pause keeps eight
        // threads from spinning until stop is set.
        if (r.first_reply != 0 || r.result == -1) std::this_thread::sleep_for(5ms);  // the server is going
        ++done;
      }
    });
  ASSERT_TRUE(wait_until([&] { return done.load() >= 200; }, 120s));
  // The clients are still buying when the signal arrives; stop is set after the server has ended,
  // so purchases fall into every phase of the shutdown.
  ASSERT_EQ(kill(s.pid(), SIGTERM), 0);
  int code = s.terminate();
  stop = true;
  for (auto& t : clients) t.join();
  EXPECT_EQ(code, 0) << s.log();
  std::map<std::string, std::string> ledger;
  for (auto& r : ledger_rows(db)) ledger[r.at("transaction")] = r.at("result");
  ASSERT_GE(authorized.size(), 200u);
  // operator[] gives an empty string for a transaction that is not in the ledger, so a lost
  // purchase fails the comparison just as one stored with another result does.
  for (uint32_t t : authorized) EXPECT_EQ(ledger[std::to_string(t)], "1") << t;
  EXPECT_EQ(events(s.log(), "shutdown").size(), 1u);
}

TEST(AuthdObserve, CatalogCommandsWhileServingApplyToTheNextRequest) {
  TempDir dir;
  std::string db = catalog_db(dir);
  AuthdServer s("127.0.0.168", db);
  // Runs a complete purchase and hands back just the first reply, which is where catalog checks
  // are answered.
  auto first_reply = [&](const TestOrder& o) { return s.buy(request_record(o), card_plaintext(o)).first_reply; };
  TestOrder o;
  EXPECT_EQ(first_reply(o), 0);
  ASSERT_EQ(authd_command({"catalog", "set", "ACME", "Zorin", "--price", "2499", "--db", db}).exit_code, 0);
  // The order still names the old price, so the refusal shows that the running server has taken up
  // the new one.
  EXPECT_EQ(first_reply(o), kReplyPriceDiffers);
  o.price = "24.99";
  EXPECT_EQ(first_reply(o), 0);
  ASSERT_EQ(authd_command({"catalog", "set", "ACME", "Zorin", "--disabled", "--db", db}).exit_code, 0);
  // A disabled product is answered exactly like one that does not exist.
  EXPECT_EQ(first_reply(o), kReplyUnknownProduct);
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Other", "500", "--db", db}).exit_code, 0);
  TestOrder other;
  other.product = "Other";
  other.price = "5.00";
  EXPECT_EQ(first_reply(other), 0);
  ASSERT_EQ(authd_command({"catalog", "remove", "ACME", "Other", "--db", db}).exit_code, 0);
  EXPECT_EQ(first_reply(other), kReplyUnknownProduct);
  // A change that no trigger saw (a database restored under the server, say)
  // is read on SIGHUP.
  {
    SqliteDb d(db, false);
    // The trigger is removed before the update, so the change leaves no sign for the server to
    // notice.
    d.exec("DROP TRIGGER catalog_updated");
    d.exec("UPDATE catalog SET enabled = 1 WHERE product = 'Zorin'");
  }
  // Still refused although the row is enabled again: the answer comes from the catalog in memory
  // and not from a query per request.
  EXPECT_EQ(first_reply(o), kReplyUnknownProduct);
  ASSERT_EQ(kill(s.pid(), SIGHUP), 0);
  ASSERT_TRUE(wait_until([&] { return !events(s.log(), "reload").empty(); })) << s.log();
  EXPECT_EQ(first_reply(o), 0);
  ASSERT_EQ(s.terminate(), 0);
}

// The component closes without a word when the signed key does not verify
// (a component built for other operator keys): the server names that cause
// and the fingerprints it signs with, once per such connection, instead of
// a bare end of file. A client that breaks off in the middle of its card
// data is still a protocol error. A key folder without operator2.key is a
// warning saying what will be refused and how to make the key.
TEST(AuthdObserve, AClientClosingAfterTheKeyMessageIsNamedALikelyKeyMismatch) {
  TempDir dir;
  std::string db = catalog_db(dir);
  std::string keys = key_folder_of_its_own(dir);
  AuthdServer s("127.0.0.169", db, {}, {"--keys", keys});
  const std::string op_fp = key_fingerprint_hex(test_keys().op_public, KeyKind::OperatorPublic);

  // Read right after the constructor, without waiting, so the warning has to be logged before the
  // server counts as started.
  std::vector<std::string> warned = events(s.log(), "protocol_1_only");
  ASSERT_EQ(warned.size(), 1u) << s.log();
  EXPECT_NE(warned[0].find("level=warn"), std::string::npos) << warned[0];
  EXPECT_NE(warned[0].find("version-2 components, the default, will be refused with 20006"), std::string::npos);
  EXPECT_NE(warned[0].find("keygen --operator2-only --out " + keys), std::string::npos) << warned[0];

  { OpenPurchase walks_away(s.address()); }  // reads the key message, then closes
  ASSERT_TRUE(wait_until([&] { return !events(s.log(), "key_mismatch").empty(); })) << s.log();
  std::string line = events(s.log(), "key_mismatch").at(0);
  EXPECT_NE(line.find("level=warn"), std::string::npos) << line;
  EXPECT_EQ(field(line, "operator_fingerprint"), op_fp) << line;
  EXPECT_EQ(field(line, "operator_2_fingerprint"), "none") << line;
  EXPECT_NE(line.find("probably a component built for other operator keys"), std::string::npos) << line;
  // A client that leaves without sending a byte of card data counts as a key mismatch and not as a
  // protocol error as well.
  EXPECT_TRUE(events(s.log(), "protocol_error").empty()) << s.log();

  {
    WireClient c(s.address(), kPort, 20s);
    c.send(frame_request(request_record(TestOrder{})));
    ASSERT_EQ(c.read_int(), 0);
    ASSERT_TRUE(read_key_message(c));
    // Three bytes are enough to change the verdict: a client that has begun its card data has
    // accepted the key, so the break is a protocol error.
    c.send(std::string("\0\0\0", 3));  // part of the card data's first field
  }
  ASSERT_TRUE(wait_until([&] { return !events(s.log(), "protocol_error").empty(); })) << s.log();
  // Still the one line from the first client; the second connection added none.
  EXPECT_EQ(events(s.log(), "key_mismatch").size(), 1u) << s.log();
  ASSERT_EQ(s.terminate(), 0);
}

namespace {

// A file that cannot be opened gives an empty string, so callers must check for that before they
// rely on the text.
std::string read_all(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  return s.str();
}

// The sample lines of one metric in a /metrics body.
std::vector<std::string> samples_of(const std::string& body, const std::string& name) {
  std::vector<std::string> out;
  // Unlike sample, this returns the metric's lines for any labels. The character after the name
  // must be a brace or a space, so asking for a name does not bring in a longer one such as the
  // same name with "_count" added.
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, name.size(), name) == 0 && line.size() > name.size() &&
        (line[name.size()] == '{' || line[name.size()] == ' '))
      out.push_back(line);
  return out;
}

}  // namespace

// Every metric the Prometheus rules of server/dist/prometheus/ use, and
// every series their unit tests feed them, is one a real server's /metrics
// serves, with the labels the tests give it; the key fingerprints follow a
// rotation by SIGHUP.
TEST(AuthdObserve, TheAlertRulesUseOnlyWhatARealServersMetricsServe) {
  TempDir dir;
  std::string db = catalog_db(dir);
  std::string keys = key_folder_of_its_own(dir);
  const std::string at = "127.0.0.168";
  // The acknowledgement timeout of 7 is there to be recognised again in the metric checked near
  // the end.
  AuthdServer s(at, db, {"--metrics", at + ":9168", "--ack-timeout", "7"}, {"--keys", keys});
  EXPECT_EQ(OpenPurchase(s.address()).finish().result, kResultAuthorized);
  HttpReply scraped = get(at, 9168, "/metrics");
  ASSERT_EQ(scraped.status, 200);
  const std::string& body = scraped.body;

  const std::string rules = read_all(std::string(CARTWELL_PROMETHEUS_DIR) + "/cartwell-authd.rules.yml");
  const std::string tests = read_all(std::string(CARTWELL_PROMETHEUS_DIR) + "/cartwell-authd.test.yml");
  ASSERT_FALSE(rules.empty());
  ASSERT_FALSE(tests.empty());
  std::set<std::string> used;
  std::regex metric_name("cartwell_authd_[a-z0-9_]+");
  for (std::sregex_iterator m(rules.begin(), rules.end(), metric_name), end; m != end; ++m) used.insert(m->str());
  // A floor on the number of names found. If the pattern stopped matching the rules, the loop
  // below would have nothing to check and would pass.
  EXPECT_GE(used.size(), 8u);
  for (const std::string& name : used) EXPECT_FALSE(samples_of(body, name).empty()) << name << " is not served";
  // The label values the rules select by.
  std::regex selector("(cartwell_authd_[a-z0-9_]+)\\{([a-z_]+)=\"([^\"]+)\"\\}");
  // The three groups are the metric, the label and the value. One served line with that pair is
  // enough, whatever its other labels are.
  for (std::sregex_iterator m(rules.begin(), rules.end(), selector), end; m != end; ++m) {
    bool found = false;
    for (const std::string& line : samples_of(body, (*m)[1].str()))
      found |= line.find((*m)[2].str() + "=\"" + (*m)[3].str() + "\"") != std::string::npos;
    EXPECT_TRUE(found) << m->str();
  }
  // The tests' series: each one's name and labels as the server gives them
  // (the job and instance are Prometheus's; fingerprints differ by key).
  std::regex series("series: '([a-z_]+)\\{([^}]*)\\}'");
  std::regex label("([a-z_]+)=\"([^\"]*)\"");
  int fed = 0;
  for (std::sregex_iterator m(tests.begin(), tests.end(), series), end; m != end; ++m) {
    const std::string name = (*m)[1].str(), labels = (*m)[2].str();
    // Prometheus makes the "up" series itself when it scrapes, so no server serves it.
    if (name == "up") continue;
    ++fed;
    std::vector<std::string> lines = samples_of(body, name);
    ASSERT_FALSE(lines.empty()) << name;
    std::vector<std::string> wanted;
    for (std::sregex_iterator l(labels.begin(), labels.end(), label), lend; l != lend; ++l) {
      std::string key = (*l)[1].str();
      if (key == "job" || key == "instance" || key == "fingerprint") continue;
      wanted.push_back(key + "=\"" + (*l)[2].str() + "\"");
    }
    // The wanted labels must all stand on the same line; found on different lines they would not
    // be one series. Their order does not matter, and a series with nothing but skipped labels is
    // satisfied by any line of its metric.
    bool one_has_all = false;
    for (const std::string& line : lines) {
      bool all = true;
      for (const std::string& w : wanted) all &= line.find(w) != std::string::npos;
      one_has_all |= all;
    }
    EXPECT_TRUE(one_has_all) << m->str();
  }
  // Guards against a pattern that no longer matches the test file, as the floor on the rule names
  // does above.
  EXPECT_GT(fed, 10);

  EXPECT_EQ(samples_of(body, "cartwell_authd_healthy"), std::vector<std::string>{"cartwell_authd_healthy 1"});
  EXPECT_EQ(samples_of(body, "cartwell_authd_ack_timeout_seconds"),
            std::vector<std::string>{"cartwell_authd_ack_timeout_seconds 7"});
  std::string op_fp = authd_command({"fingerprint", keys + "/operator.key"}).out;
  // The command's output is cut at its first newline to leave the bare fingerprint.
  op_fp = op_fp.substr(0, op_fp.find('\n'));
  const std::string old_fp = key_fingerprint_hex(test_keys().enc, KeyKind::EncryptionPrivate);
  // Scrapes anew at each call, so the same lambda serves before and after the rotation.
  auto key_lines = [&] { return samples_of(get(at, 9168, "/metrics").body, "cartwell_authd_key_info"); };
  EXPECT_EQ(key_lines(), (std::vector<std::string>{
                             "cartwell_authd_key_info{key=\"encryption\",fingerprint=\"" + old_fp + "\"} 1",
                             "cartwell_authd_key_info{key=\"operator\",fingerprint=\"" + op_fp + "\"} 1",
                         }));
  ASSERT_EQ(
      authd_command({"keygen", "--out", keys, "--encryption-only", "--force", "--encryption-bits", "1024"}).exit_code,
      0);
  const std::string new_fp = key_fingerprint_hex(read_key_file(keys + "/encryption.key", KeyKind::EncryptionPrivate),
                                                 KeyKind::EncryptionPrivate);
  ASSERT_EQ(kill(s.pid(), SIGHUP), 0);
  ASSERT_TRUE(wait_until([&] { return !events(s.log(), "reload").empty(); })) << s.log();
  // The whole list is compared, so the old encryption fingerprint must be gone and not merely
  // joined by the new one, and the operator line must be as before.
  EXPECT_EQ(key_lines(), (std::vector<std::string>{
                             "cartwell_authd_key_info{key=\"encryption\",fingerprint=\"" + new_fp + "\"} 1",
                             "cartwell_authd_key_info{key=\"operator\",fingerprint=\"" + op_fp + "\"} 1",
                         }));
}
