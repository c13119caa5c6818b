// The web console's own parts against the real store and the real
// simulated acquirer: the request reader's bounds, escaping, access (token,
// sessions, CSRF, origin), refunds from the form, the statement's CSV, the
// token file's checks, and its listener on a real loopback socket with
// requests no browser sends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "authorize/card_processor.h"
#include "console/console.h"
#include "console/console_server.h"
#include "console/html.h"
#include "console/http.h"
#include "ledger_writes.h"
#include "store/open_store.h"
#include "store/sqlite_store.h"
#include "temp_dir.h"

using namespace authd;
using namespace authd::console;
using namespace std::chrono_literals;

namespace {

// Tests the console from the inside out: first the request reader and the escaping alone, then
// Console::handle with requests built in memory, and last ConsoleServer over loopback sockets.
// ConsoleCase gives the later tests a ledger with transactions 7 and 8, an acquirer that has
// charged both, and a console over the two. A test calls console() first, signs in for a cookie,
// and reads the CSRF token from a page before it posts a change. The time is an argument of
// handle, so sessions grow old without any waiting.
const char kToken[] = "the-console-token-0123456789";

// With `piece` 0 the text goes in as one call, otherwise in slices of at most that size: 10 bytes
// in pieces of 7 arrive as 7 and 3. The loop ends at the first answer other than More, so a reader
// is never fed again after its verdict.
RequestReader::State feed_all(RequestReader& r, const std::string& bytes, size_t piece = 0) {
  RequestReader::State s = RequestReader::State::More;
  if (piece == 0) return r.feed(bytes);
  for (size_t at = 0; at < bytes.size() && s == RequestReader::State::More; at += piece)
    s = r.feed(std::string_view(bytes).substr(at, piece));
  return s;
}

TEST(ConsoleHttp, ReadsARequestInAnyPiecesAndRefusesWhatIsTooLargeOrMalformed) {
  // The declared length, 28, is exactly that of the body; change one and the other must follow, or
  // the reader ends early or keeps asking for more.
  const std::string post =
      "POST /transaction/12/refund?x=1&y=%3Cb%3E HTTP/1.1\r\nHost: a\r\nCookie: a=1; cw_console=abc\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 28\r\n\r\ncsrf=z&reason=a+b%26c&amount";
  // A piece of 1 splits every line end, percent escape and header name between two calls, so the
  // reader must carry its state over.
  for (size_t piece : {0u, 1u, 7u}) {
    RequestReader r;
    ASSERT_EQ(feed_all(r, post, piece), RequestReader::State::Done) << piece;
    const HttpRequest& q = r.request();
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.path, "/transaction/12/refund");
    EXPECT_EQ(q.query.at("y"), "<b>");
    EXPECT_EQ(q.cookie("cw_console"), "abc");
    auto form = q.form();
    EXPECT_EQ(form.at("csrf"), "z");
    // "a+b%26c" shows the order of decoding: the body is split at "&" before %26 becomes one, so
    // the value keeps its ampersand and the plus becomes a space.
    EXPECT_EQ(form.at("reason"), "a b&c");
    // A name with no "=" is still a field, with an empty value.
    EXPECT_EQ(form.at("amount"), "");
  }
  struct Case {
    const char* what;
    std::string bytes;
    RequestReader::State expected;
  };
  // The body of 1000000 bytes is refused on its declared length alone, since none of it is sent.
  // The chunked one declares no total, so its bound has to hold while the chunks are read; 0x5000
  // is 20480 bytes. The bytes that aren't HTTP need their length, 11, spelled out because a zero
  // among them would end a C string. Half a head is no error, just a request for more.
  const Case cases[] = {
      {"a head past its bound", "GET / HTTP/1.1\r\nX: " + std::string(kMaxHead, 'a') + "\r\n\r\n",
       RequestReader::State::TooLarge},
      {"a long URL", "GET /" + std::string(kMaxHead + 10, 'a') + " HTTP/1.1\r\n\r\n", RequestReader::State::TooLarge},
      {"a body declared too large", "POST / HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n",
       RequestReader::State::TooLarge},
      {"a chunked body past its bound",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5000\r\n" + std::string(0x5000, 'b') + "\r\n0\r\n\r\n",
       RequestReader::State::TooLarge},
      {"many headers",
       "GET / HTTP/1.1\r\n" +
           [] {
             std::string h;
             // A hundred headers of 7 or 8 bytes come to 790 bytes, so their number is the point
             // here, not their size.
             for (int i = 0; i < 100; ++i) h += "X" + std::to_string(i) + ": 1\r\n";
             return h;
           }() +
           "\r\n",
       RequestReader::State::TooLarge},
      {"not HTTP", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), RequestReader::State::Bad},
      {"a bad method", "FOO\x01 / HTTP/1.1\r\n\r\n", RequestReader::State::Bad},
      {"a bad content length", "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", RequestReader::State::Bad},
      {"half a head", "GET / HTTP/1.1\r\nHost: a\r\n", RequestReader::State::More},
  };
  for (const Case& c : cases) {
    RequestReader r;
    EXPECT_EQ(feed_all(r, c.bytes), c.expected) << c.what;
    // A fresh reader, since the first one has already reached its verdict. Pieces of 100 bytes
    // must lead to the same answer as the whole text at once.
    RequestReader pieces;
    EXPECT_EQ(feed_all(pieces, c.bytes, 100), c.expected) << c.what << " in pieces";
  }
}

TEST(ConsoleHtml, EscapesEveryMarkupCharacterAndControlBytes) {
  EXPECT_EQ(escape("<script>alert(1)</script>"), "&lt;script&gt;alert(1)&lt;/script&gt;");
  EXPECT_EQ(escape("a\"b'c&d"), "a&quot;b&#39;c&amp;d");
  // The length 4 keeps the zero byte in the string. Zero and escape each turn into the three bytes
  // EF BF BD, which is U+FFFD, the replacement character, in UTF-8.
  EXPECT_EQ(escape(std::string("x\0y\x1b", 4)), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
  std::string chart = svg_bars({1, 0, 3}, "<t>", "\"a", "b'");
  EXPECT_EQ(chart.find("<t>"), std::string::npos);
  EXPECT_NE(chart.find("&lt;t&gt;"), std::string::npos);
  EXPECT_EQ(chart.find(" style="), std::string::npos);  // the content policy allows no inline style
  // Equal numbers of opening and closing brackets: a single one let through from a label would
  // upset the balance.
  EXPECT_EQ(std::count(chart.begin(), chart.end(), '<') - std::count(chart.begin(), chart.end(), '>'), 0);
}

// A console on a real SQLite ledger with two captured rows and the real
// simulated acquirer keeping its statement.
struct ConsoleCase : ::testing::Test {
  ConsoleCase() {
    // This temporary is gone at the end of its statement, before open_store opens the same path.
    // It is the first to touch the file in a fresh directory.
    SqliteStore(db, true);
    store = open_store(db, StoreUse::Operate);
    add_row(7, "ACME", 1999);
    add_row(8, "=HYPERLINK(\"x\")", 500);
  }
  // A separate void method, since gtest's ASSERT macros return from the function they are in and
  // can't be used in a constructor. A failure here ends only this call, not the constructor.
  void add_row(uint32_t txn, const std::string& vendor, int64_t cents) {
    LedgerWrite w;
    w.entry.transaction = txn;
    // Thirty seconds ago, so the row lies in the past for a page or statement made now.
    w.entry.time = std::time(nullptr) - 30;
    w.entry.vendor = vendor;
    w.entry.product = "Zorin";
    w.entry.amount_cents = cents;
    w.entry.brand = "Visa";
    w.entry.last4 = "1111";
    w.entry.expiry = "12/39";
    w.entry.result = 1;
    // The angle brackets are there to be escaped: transaction 7 has to appear on its page as
    // "order &lt;7&gt;".
    w.entry.extra = "order <" + std::to_string(txn) + ">";
    ASSERT_EQ(ledger_writes::write_now(*store, w), WriteOutcome::Stored);
    // Charged with the acquirer too, so that it has something to pay back.
    ChargeRequest charge{"4111111111111111", Expiry{12, 2039}, cents, vendor, "Zorin", txn};
    ASSERT_EQ(acquirer.authorize(charge), ProcessorOutcome::Approved);
  }
  // Each call replaces the console made before, so a reference from an earlier call is dead
  // afterwards, and a test that calls twice has to sign in again.
  Console& console(bool refunds = true) {
    ConsoleSettings s;
    s.token = kToken;
    s.refunds = refunds;
    s.version = "test";
    s.receipt_of = [](uint32_t txn) -> std::optional<std::string> {
      // The three bytes include a "<" (3c) and one that isn't valid text (ff), so the page should
      // show them as 013cff. Number 8 gets readable text with markup in it, and other transactions
      // have no receipt.
      if (txn == 7) return std::string("\x01<\xff", 3);
      if (txn == 8) return std::string("receipt 1\nvendor <b>\n");
      return std::nullopt;
    };
    made = std::make_unique<Console>(std::move(s), *store, acquirer);
    return *made;
  }
  static HttpRequest request(const std::string& method, const std::string& path, const std::string& body = "") {
    HttpRequest r;
    r.method = method;
    size_t q = path.find('?');
    r.path = path.substr(0, q);
    if (q != std::string::npos) r.query = parse_form(path.substr(q + 1));
    r.body = body;
    r.headers["host"] = "console";
    if (!body.empty()) r.headers["content-type"] = "application/x-www-form-urlencoded";
    return r;
  }
  // Signs in as `name`; the session cookie ("cw_console=...").
  std::string sign_in(Console& c, const std::string& name = "alice") {
    // The name goes into the form as it is, so it must contain nothing that would need
    // percent-encoding.
    HttpResponse r = c.handle(request("POST", "/login", "name=" + name + "&token=" + kToken), now);
    EXPECT_EQ(r.status, 303);
    // Cuts the header at its first ";", which leaves the name=value pair a browser would send
    // back, without the attributes.
    for (const auto& [h, v] : r.headers)
      if (h == "Set-Cookie") return v.substr(0, v.find(';'));
    // Doesn't end the test: the caller gets an empty cookie and its next requests fail as not
    // signed in.
    ADD_FAILURE() << "no cookie";
    return "";
  }
  static std::string csrf_of(const std::string& page) {
    size_t at = page.find("name=\"csrf\" value=\"");
    if (at == std::string::npos) return "";
    // 19 is the length of the text searched for, name="csrf" value=", so `at` now stands on the
    // token's first character.
    at += 19;
    return page.substr(at, page.find('"', at) - at);
  }
  std::string statement_text() const {
    std::ifstream in(statement);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The members depend on this order. The directory comes first, so it exists before the paths and
  // the acquirer are made from it and is destroyed last; the console comes after the store and the
  // acquirer it is given, and goes before them.
  TempDir dir;
  std::string db = dir.file("ledger.db");
  std::string statement = dir.file("statement");
  SimulatedAcquirer acquirer{statement};
  std::unique_ptr<ServerStore> store;
  std::unique_ptr<Console> made;
  // Read once and moved only by hand, so a slow run can't make a session expire by itself.
  int64_t now = std::time(nullptr);
};

TEST_F(ConsoleCase, EveryPageNeedsTheTokenOrASession) {
  Console& c = console();
  // An unknown path answers 401 like the real ones, so nobody without access learns which pages
  // exist.
  for (const char* path :
       {"/", "/transactions", "/transaction/7", "/statement?vendor=ACME", "/statement.csv?vendor=ACME", "/nothing"}) {
    HttpResponse none = c.handle(request("GET", path), now);
    EXPECT_EQ(none.status, 401) << path;
    EXPECT_EQ(none.body.find("ACME"), std::string::npos) << path;
    HttpRequest wrong = request("GET", path);
    // The right token with one more character: matching only its beginning must not be enough.
    wrong.headers["authorization"] = std::string("Bearer ") + kToken + "x";
    EXPECT_EQ(c.handle(wrong, now).status, 401) << path;
    HttpRequest forged = request("GET", path);
    forged.headers["cookie"] = "cw_console=" + std::string(64, 'a');
    EXPECT_EQ(c.handle(forged, now).status, 401) << path;
    HttpRequest token_as_cookie = request("GET", path);
    // The cookie holds a session's id, not the token, so even the right token opens nothing when
    // sent this way.
    token_as_cookie.headers["cookie"] = std::string("cw_console=") + kToken;
    EXPECT_EQ(c.handle(token_as_cookie, now).status, 401) << path;
  }
  HttpRequest bearer = request("GET", "/transaction/7");
  bearer.headers["authorization"] = std::string("Bearer ") + kToken;
  HttpResponse page = c.handle(bearer, now);
  EXPECT_EQ(page.status, 200);
  // The receipt hook's bytes are shown as hex, never as markup.
  EXPECT_NE(page.body.find("013cff"), std::string::npos);
  EXPECT_EQ(page.body.find("\xff"), std::string::npos);
  EXPECT_NE(page.body.find("<dd>order &lt;7&gt;</dd>"), std::string::npos);
  // A receipt of text is shown as text, escaped.
  bearer.path = "/transaction/8";
  std::string text = c.handle(bearer, now).body;
  EXPECT_NE(text.find("<pre class=\"receipt\">receipt 1\nvendor &lt;b&gt;\n</pre>"), std::string::npos);
  // The style sheet is served without the token (the sign-in page uses it).
  EXPECT_EQ(c.handle(request("GET", "/console.css"), now).status, 200);
}

TEST_F(ConsoleCase, SignInSetsASessionCookieThatExpiresAndSessionsAreBounded) {
  Console& c = console();
  HttpResponse wrong = c.handle(request("POST", "/login", "name=a&token=nope"), now);
  EXPECT_EQ(wrong.status, 401);
  for (const auto& [h, v] : wrong.headers) EXPECT_NE(h, "Set-Cookie");
  HttpResponse ok = c.handle(request("POST", "/login", std::string("name=a&token=") + kToken), now);
  ASSERT_EQ(ok.status, 303);
  std::string set_cookie;
  for (const auto& [h, v] : ok.headers)
    if (h == "Set-Cookie") set_cookie = v;
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set_cookie.find("SameSite=Strict"), std::string::npos);
  // The cookie must not carry the token itself, or a leaked cookie would outlive its session.
  EXPECT_EQ(set_cookie.find(kToken), std::string::npos);
  std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  HttpRequest in = request("GET", "/");
  in.headers["cookie"] = cookie;
  EXPECT_EQ(c.handle(in, now).status, 200);
  // One second past the session's life, reached by passing a later time with the same cookie.
  EXPECT_EQ(c.handle(in, now + Console::kSessionSeconds + 1).status, 401);
  // Signing out needs the session's CSRF token, and ends the session.
  in.headers["cookie"] = sign_in(c);
  std::string csrf = csrf_of(c.handle(in, now).body);
  HttpRequest out = request("POST", "/logout", "csrf=x");
  out.headers["cookie"] = in.headers["cookie"];
  EXPECT_EQ(c.handle(out, now).status, 403);
  // The refused sign-out must have left the session alive, or another site could sign an operator
  // out.
  EXPECT_EQ(c.handle(in, now).status, 200);
  out.body = "csrf=" + csrf;
  EXPECT_EQ(c.handle(out, now).status, 303);
  EXPECT_EQ(c.handle(in, now).status, 401);
  // A flood of sign-ins keeps at most kMaxSessions: the oldest goes.
  std::string first = sign_in(c);
  // Together with `first` this makes kMaxSessions + 1 sign-ins, one more than may be kept. The
  // clock moves a second each time, so `first` is clearly the oldest and the one to go.
  for (size_t i = 0; i < Console::kMaxSessions; ++i) {
    ++now;
    sign_in(c);
  }
  HttpRequest old = request("GET", "/");
  old.headers["cookie"] = first;
  EXPECT_EQ(c.handle(old, now).status, 401);
}

TEST_F(ConsoleCase, ARefundNeedsItsCsrfTokenAndItsOriginAndHappensOnce) {
  Console& c = console();
  std::string cookie = sign_in(c);
  HttpRequest get = request("GET", "/transaction/7");
  get.headers["cookie"] = cookie;
  std::string page = c.handle(get, now).body;
  std::string csrf = csrf_of(page);
  ASSERT_EQ(csrf.size(), 64u);
  // Posts with alice's cookie each time, so the answers below differ only through the body and the
  // Origin header.
  auto post = [&](const std::string& body, const std::string& origin = "") {
    HttpRequest r = request("POST", "/transaction/7/refund", body);
    r.headers["cookie"] = cookie;
    if (!origin.empty()) r.headers["origin"] = origin;
    return c.handle(r, now);
  };
  EXPECT_EQ(post("request_id=r1&reason=x").status, 403);
  // As long as a real CSRF token, so it is refused for its value and not for its length.
  EXPECT_EQ(post("csrf=" + std::string(64, '0') + "&request_id=r1").status, 403);
  EXPECT_EQ(post("csrf=" + csrf + "&request_id=r1", "http://elsewhere.example").status, 403);
  // Another session's token does not do.
  std::string other = csrf_of([&] {
    HttpRequest g = request("GET", "/transaction/7");
    g.headers["cookie"] = sign_in(c, "bob");
    return c.handle(g, now).body;
  }());
  EXPECT_EQ(post("csrf=" + other + "&request_id=r1").status, 403);
  // Checked after the four refusals: neither the acquirer's statement nor the store may show a
  // trace of them.
  EXPECT_EQ(statement_text().find("refunded"), std::string::npos);
  EXPECT_EQ(store->refunds(7).size(), 0u);

  // Here the CSRF token is right and only the amount is unreadable, hence 400 instead of 403. The
  // same request_id works in the next post, so a refused attempt doesn't use it up.
  EXPECT_EQ(post("csrf=" + csrf + "&request_id=r1&amount=abc").status, 400);
  HttpResponse done = post("csrf=" + csrf + "&request_id=r1&amount=500&reason=%3Cb%3E", "http://console");
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_NE(done.body.find("partly refunded"), std::string::npos);
  EXPECT_NE(done.body.find("&lt;b&gt;"), std::string::npos);
  EXPECT_NE(done.body.find("console:alice"), std::string::npos);
  // The same request_id again is answered as a success without paying twice, so a form sent two
  // times is harmless.
  HttpResponse again = post("csrf=" + csrf + "&request_id=r1&amount=500");
  EXPECT_EQ(again.status, 200);
  EXPECT_NE(again.body.find("nothing refunded again"), std::string::npos);
  // 1999 less the 500 already refunded leaves 1499, so 1500 is one cent too much. The post after
  // it names no amount and gets the whole 1499.
  EXPECT_EQ(post("csrf=" + csrf + "&request_id=r2&amount=1500").status, 409);  // more than is left
  EXPECT_EQ(post("csrf=" + csrf + "&request_id=r3").status, 200);              // the rest
  EXPECT_NE(c.handle(get, now).body.find("Nothing is left to refund"), std::string::npos);
  std::string lines = statement_text();
  size_t refunded = 0;
  // Counts by searching on from just past the last hit. Four posts follow the first good one's
  // form, but only r1 and r3 moved money, so two lines are expected.
  for (size_t at = 0; (at = lines.find(" refunded ", at)) != std::string::npos; ++at) ++refunded;
  EXPECT_EQ(refunded, 2u) << lines;
  EXPECT_NE(lines.find("7 500 refunded r1"), std::string::npos) << lines;
  EXPECT_NE(lines.find("7 1499 refunded r3"), std::string::npos) << lines;

  // Without --console-refunds: no form, and a post is refused.
  Console& off = console(false);
  std::string off_cookie = sign_in(off);
  HttpRequest g = request("GET", "/transaction/8");
  g.headers["cookie"] = off_cookie;
  std::string off_page = off.handle(g, now).body;
  EXPECT_EQ(off_page.find("form class=\"refund\""), std::string::npos);
  HttpRequest p = request("POST", "/transaction/8/refund", "request_id=r9");
  p.headers["cookie"] = off_cookie;
  EXPECT_EQ(off.handle(p, now).status, 403);
}

TEST_F(ConsoleCase, TheStatementCsvKeepsASpreadsheetFromRunningAVendorsName) {
  Console& c = console();
  HttpRequest r = request("GET", "/statement.csv?vendor=%3DHYPERLINK(%22x%22)");
  r.headers["authorization"] = std::string("Bearer ") + kToken;
  HttpResponse csv = c.handle(r, now);
  ASSERT_EQ(csv.status, 200);
  // The apostrophe in front makes a spreadsheet take the cell as text and not as a formula. The
  // name's own quotes are doubled, as CSV asks inside a quoted field.
  EXPECT_NE(csv.body.find(",\"'=HYPERLINK(\"\"x\"\")\",Zorin,500,"), std::string::npos) << csv.body;
  // The vendor's name also reaches the file name, where "=", the brackets and the quotes are
  // dropped: a quote left in would end the header's quoted value early.
  bool attachment = false;
  for (const auto& [h, v] : csv.headers)
    if (h == "Content-Disposition") attachment = v == "attachment; filename=\"statement-HYPERLINKx.csv\"";
  EXPECT_TRUE(attachment);
  // A date that can't be read gives 400 and isn't quietly ignored, which would list more than was
  // asked for.
  HttpRequest bad = request("GET", "/transactions?since=yesterday");
  bad.headers["authorization"] = std::string("Bearer ") + kToken;
  EXPECT_EQ(c.handle(bad, now).status, 400);
}

TEST(ConsoleToken, OnlyAnOwnersFileOfALongEnoughToken) {
  TempDir dir;
  auto write = [&](const std::string& name, const std::string& text, mode_t mode) {
    std::string path = dir.file(name);
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // the mode changes. chmod then sets the exact mode, whatever the umask was.
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    return path;
  };
  // Only the first line counts, and the spaces at its end are dropped.
  EXPECT_EQ(read_token_file(write("ok", std::string(kToken) + "  \nsecond line\n", 0600)), kToken);
  struct Case {
    std::string path;
    const char* says;
  };
  // Each file has one fault and is otherwise acceptable: the shared one holds a good token, the
  // short and the large one have a good mode. The files are written while this array is built.
  const Case cases[] = {
      {write("shared", std::string(kToken) + "\n", 0640), "group or others"},
      {write("short", "short\n", 0600), "at least 16"},
      {write("large", std::string(5000, 'a'), 0600), "too large"},
      {dir.file("missing"), "No such file"},
      {dir.path(), "not a regular file"},
  };
  for (const Case& c : cases) {
    try {
      read_token_file(c.path);
      // Reached only when read_token_file returned instead of throwing.
      ADD_FAILURE() << c.path << " was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// A blocking loopback client with a bounded wait for every read.
struct Client {
  explicit Client(uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    // Bounds each recv to 15 seconds, so a server that neither answers nor closes makes a check
    // fail instead of hanging the run.
    timeval tv{15, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { close(fd); }
  // The server may have closed the connection already; without MSG_NOSIGNAL the write could then
  // kill the test with SIGPIPE. The result is ignored because the answer is what gets checked.
  void send_text(const std::string& s) { (void)::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
  // Collects until the server closes the connection, or until a read fails or times out. An empty
  // result can therefore mean either, and a caller that cares must also look at the time taken.
  std::string answer() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  int fd;
  bool connected = false;
};

TEST_F(ConsoleCase, TheListenerAnswersBadBytesBoundsSlowClientsAndServesMetricsWhenAsked) {
  Console& c = console();
  // Port 0 lets the system choose a free port, which port() tells after the start. The callback
  // reports ill health, so /healthz has to answer 503.
  ConsoleServer server(c, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), true, [](std::string& why) {
    why = "test says no";
    return false;
  });
  server.start();
  uint16_t port = server.port();
  struct Case {
    std::string bytes;
    const char* status;
  };
  // The version in the status line tells who answered: HTTP/1.0 for health and metrics, HTTP/1.1
  // for the console. The login's huge body is refused on its declared length, since none of it is
  // sent.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 401"},
      {std::string("GET /transactions HTTP/1.1\r\nAuthorization: Bearer ") + kToken + "\r\n\r\n", "HTTP/1.1 200"},
      {"GET /healthz HTTP/1.1\r\n\r\n", "HTTP/1.0 503"},
      {"GET /metrics HTTP/1.1\r\n\r\n", "HTTP/1.0 200"},
      {"\x16\x03\x01 garbage\r\n\r\n", "HTTP/1.1 400"},
      {"POST /login HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", "HTTP/1.1 413"},
      {"GET / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", "HTTP/1.1 413"},
  };
  for (const Case& k : cases) {
    Client client(port);
    ASSERT_TRUE(client.connected);
    client.send_text(k.bytes);
    std::string answer = client.answer();
    EXPECT_EQ(answer.compare(0, std::strlen(k.status), k.status), 0) << answer.substr(0, 80);
    // The console's own answers (not the metrics') carry the content policy.
    if (answer.compare(0, 8, "HTTP/1.1") == 0) {
      EXPECT_NE(answer.find("Content-Security-Policy: default-src 'self'; script-src 'none'"), std::string::npos)
          << answer.substr(0, 80);
    }
  }
  // Clients that never finish their request hold a bounded number of
  // connections, for a bounded time; the next one is closed at once.
  std::vector<std::unique_ptr<Client>> slow;
  // Each sends a request line but never the blank line that ends a head, so together they take up
  // every connection the server allows.
  for (int i = 0; i < ConsoleServer::kMaxOpen; ++i) {
    slow.push_back(std::make_unique<Client>(port));
    slow.back()->send_text("GET / HTTP/1.1\r\n");
  }
  // Gives the server time to accept them all; otherwise the next client might still find a free
  // place.
  std::this_thread::sleep_for(300ms);
  {
    Client turned_away(port);
    turned_away.send_text("GET / HTTP/1.1\r\n\r\n");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(turned_away.answer(), "");
    // Well under the client's own 15 seconds, so the empty answer came from the server closing the
    // connection and not from a read that timed out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
  // The server gives up on them itself and says so with 408, which has to arrive before the
  // client's read timeout.
  for (auto& s : slow) EXPECT_EQ(s->answer().compare(0, 12, "HTTP/1.1 408"), 0);
  slow.clear();
  // Time for the server to notice the closed connections and free their places.
  std::this_thread::sleep_for(100ms);
  Client after(port);
  after.send_text("GET /console.css HTTP/1.1\r\n\r\n");
  EXPECT_EQ(after.answer().compare(0, 12, "HTTP/1.1 200"), 0);
  server.stop();

  // With metrics off, /metrics is a console path like the others and needs the token, hence 401
  // where the first server gave 200.
  ConsoleServer alone(c, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), false, nullptr);
  alone.start();
  Client metrics(alone.port());
  metrics.send_text("GET /metrics HTTP/1.1\r\n\r\n");
  EXPECT_EQ(metrics.answer().compare(0, 12, "HTTP/1.1 401"), 0);
}

}  // namespace
