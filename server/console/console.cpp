/*
 * Answers one parsed HTTP request of the operator's console. handle() serves the stylesheet and
 * the sign-in form to anyone, and for other paths asks caller() who is calling before a page is
 * built. login() fills the session map that caller() reads and logout() removes from, and a mutex
 * guards that map. Pages read the ledger anew through the store on each request. A refund goes
 * through refund_transaction and ends in the transaction's page, built afterwards so that it shows
 * the new state.
 */
#include "console/console.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "console/html.h"
#include "crypto/file_access.h"
#include "crypto/random_source.h"
#include "observe/metrics.h"
#include "operate/refund.h"
#include "store/row_state.h"

namespace authd::console {
namespace {

constexpr size_t kMaxTokenFile = 4096;
constexpr size_t kMinToken = 16;
constexpr char kCookie[] = "cw_console";

// Two digits a byte, high half first: the byte 0x3f gives "3f".
std::string hex(const unsigned char* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

// Takes at most 64 bytes, the size of the buffer. The text is twice as long: random_hex(32) gives
// 64 characters.
std::string random_hex(size_t bytes) {
  unsigned char buf[64];
  secure_random(buf, bytes);
  return hex(buf, bytes);
}

std::string sha256(const std::string& s) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), d, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(d), n);
}

// Equal in time that does not depend on where they differ (nor on their
// lengths: the digests are compared).
bool same_secret(const std::string& a, const std::string& b) {
  std::string da = sha256(a), db = sha256(b);
  // An empty first argument matches nothing, not even an empty secret, so callers pass the
  // client's value first.
  return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0 && !a.empty();
}

// "2026-12-22", "2026-12-22T17:30:00" (UTC, optional Z) or seconds since 1970.
std::optional<int64_t> parse_time(const std::string& text) {
  if (text.empty() || text.size() > 32) return std::nullopt;
  // Digits alone are seconds, so "20261222" is a moment in 1970 and not a date. The limit of 12
  // digits keeps stoll from overflowing.
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    if (text.size() > 12) return std::nullopt;
    return std::stoll(text);
  }
  std::tm tm{};
  // strptime returns the first character it did not use, or null on a mismatch. With a date alone
  // the time of day stays 00:00:00; text left over after the optional Z makes the whole value
  // invalid.
  const char* end = strptime(text.c_str(), "%Y-%m-%d", &tm);
  if (end && (*end == 'T' || *end == ' ')) end = strptime(end + 1, "%H:%M:%S", &tm);
  if (end && *end == 'Z') ++end;
  if (!end || *end != '\0') return std::nullopt;
  // timegm takes the fields as UTC; mktime would apply the server's own time zone.
  return static_cast<int64_t>(timegm(&tm));
}

std::optional<uint32_t> parse_txn(const std::string& text) {
  // Ten digits are enough for INT32_MAX (2147483647) and cannot overflow a long long; the range
  // check below then refuses 0 and 2147483648.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  long long v = std::stoll(text);
  if (v < 1 || v > INT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// A missing key reads as an empty string, so callers treat an absent field and an empty one alike.
std::string get(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// What a person may call themselves on the sign-in form: printable ASCII,
// at most 64 characters.
std::string clean_name(const std::string& given) {
  std::string out;
  for (unsigned char c : given)
    if (c >= 0x20 && c < 0x7f && out.size() < 64) out += static_cast<char>(c);
  return out.empty() ? "operator" : out;
}

HttpResponse html(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The body is the sign-in form for a browser, the header the challenge for a client that sends a
// bearer token.
HttpResponse refused() {
  HttpResponse r = html(401, login_page(""));
  r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"cartwell-authd console\"");
  return r;
}

// The text is escaped here, so callers pass it plain, even when it holds an exception's message.
HttpResponse error_page(int status, const std::string& title, const std::string& text) {
  return html(status, page(title, "<p class=\"error\">" + escape(text) + "</p>"));
}

}  // namespace

std::string read_token_file(const std::string& path) {
  auto fail = [&path](const std::string& what) -> std::runtime_error {
    return std::runtime_error("console token file " + path + ": " + what);
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    int e = errno;
    throw fail(e == EACCES ? access_failure(path, e, "owner " + this_user() + ", mode 0600") : std::strerror(e));
  }
  struct stat st;
  std::string text;
  // The checks use the open descriptor, not the path, so they hold for the very file that is read
  // even if the path is replaced meanwhile.
  bool ok = ::fstat(fd, &st) == 0;
  // As a private key's: its reader's alone (0600), or root's shared
  // read-only with the service's own group (root:GROUP 0640).
  auto private_mode = [&st] {
    // Mode 0600 leaves nothing shared. Mode 0640 leaves only S_IRGRP, which passes when root owns
    // the file and its group is not root's; 0660 or 0644 never passes.
    mode_t shared = st.st_mode & (S_IRWXG | S_IRWXO);
    return shared == 0 || (shared == S_IRGRP && st.st_uid == 0 && st.st_gid != 0);
  };
  // Nothing is read from a file that fails a check. The errors are thrown further down, once the
  // descriptor is closed, so that no throw leaks it.
  if (ok && S_ISREG(st.st_mode) && private_mode() && st.st_size <= static_cast<off_t>(kMaxTokenFile)) {
    // One byte more than allowed, so that a file that grew after fstat still shows up as too
    // large.
    char buf[kMaxTokenFile + 1];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() <= kMaxTokenFile)
      text.append(buf, static_cast<size_t>(n));
    // A plain memset of a buffer that is not used again may be optimized away; OPENSSL_cleanse is
    // not.
    OPENSSL_cleanse(buf, sizeof buf);
  }
  ::close(fd);
  if (!ok) throw fail(std::string("cannot stat: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw fail("not a regular file");
  if (!private_mode())
    throw fail("accessible by group or others; restrict it with chmod 600 (or chown root:GROUP and chmod 640)");
  if (st.st_size > static_cast<off_t>(kMaxTokenFile) || text.size() > kMaxTokenFile) throw fail("too large");
  // Without a line end find_first_of gives npos and the whole text is the token. Stopping at \r as
  // well keeps a CRLF file from adding a character to it.
  std::string token = text.substr(0, text.find_first_of("\r\n"));
  OPENSSL_cleanse(text.data(), text.size());
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.pop_back();
  if (token.size() < kMinToken)
    throw fail("the token (its first line) must have at least " + std::to_string(kMinToken) + " characters");
  return token;
}

// A bearer caller has no session to keep a CSRF token in, so all of them share this one, drawn
// anew for each Console. The store and the processor are held by reference and must outlive it.
Console::Console(ConsoleSettings settings, ServerStore& store, CardProcessor& processor)
    : settings_(std::move(settings)), store_(store), processor_(processor), bearer_csrf_(random_hex(32)) {}

bool Console::same_origin(const HttpRequest& r) const {
  // Browsers name the page a form was sent from; another site's is refused
  // before its CSRF token is even looked at.
  std::string origin = r.header("origin");
  // A request without an Origin header passes, so this does not replace the CSRF check. Either
  // scheme will do, but the host and port must equal the Host header; an Origin of "null" is
  // refused.
  return origin.empty() || origin == "http://" + r.header("host") || origin == "https://" + r.header("host");
}

std::optional<Console::Caller> Console::caller(const HttpRequest& r, int64_t now) {
  std::string auth = r.header("authorization");
  // A bearer header settles the matter: when its token is wrong, a valid session cookie beside it
  // is not tried.
  if (auth.compare(0, 7, "Bearer ") == 0) {
    if (same_secret(auth.substr(7), settings_.token)) return Caller{"console:bearer", bearer_csrf_};
    return std::nullopt;
  }
  std::string id = r.cookie(kCookie);
  if (id.empty()) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  // The map's key is the digest of the id, so the ids that browsers hold are not kept in the map.
  auto it = sessions_.find(sha256(id));
  if (it == sessions_.end()) return std::nullopt;
  // A session ends at its expiry second and use does not extend it: signed in at 1000, it holds
  // until 29799 and is gone at 29800.
  if (it->second.expires <= now) {
    sessions_.erase(it);
    return std::nullopt;
  }
  // The name and the CSRF token are copied, so the Caller stays valid if another request erases
  // the session once the lock is released.
  return Caller{"console:" + it->second.name, it->second.csrf};
}

HttpResponse Console::login(const HttpRequest& r, int64_t now) {
  if (r.method == "GET" || r.method == "HEAD") return html(200, login_page(""));
  if (r.method != "POST") return text_response(405, "GET or POST");
  // There is no session yet and so no CSRF token to compare; the form has to carry the console
  // token itself.
  if (!same_origin(r)) return error_page(403, "Refused", "This form was sent from another site.");
  auto form = r.form();
  if (!same_secret(get(form, "token"), settings_.token)) {
    HttpResponse out = html(401, login_page("That is not the console token."));
    return out;
  }
  std::string id = random_hex(32);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Expired sessions go first, so that a live one is dropped only when 64 others are still
    // valid. All sessions last equally long, so the earliest expiry marks the oldest.
    for (auto it = sessions_.begin(); it != sessions_.end();)
      it = it->second.expires <= now ? sessions_.erase(it) : ++it;
    // The oldest session makes room: a flood of sign-ins holds no more.
    while (sessions_.size() >= kMaxSessions)
      sessions_.erase(std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
        return a.second.expires < b.second.expires;
      }));
    // The CSRF token is drawn separately from the id: it is written into pages, while the id
    // travels only in the cookie.
    sessions_[sha256(id)] = Session{random_hex(32), clean_name(get(form, "name")), now + kSessionSeconds};
  }
  HttpResponse out = redirect("/");
  out.headers.emplace_back("Set-Cookie",
                           std::string(kCookie) + "=" + id +
                               "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(kSessionSeconds));
  return out;
}

HttpResponse Console::handle(const HttpRequest& r, int64_t now) {
  try {
    // The stylesheet and /login come before the caller check, since the sign-in page must work
    // without a session.
    if (r.path == "/console.css") {
      HttpResponse css;
      css.content_type = "text/css; charset=utf-8";
      css.body = kConsoleCss;
      return css;
    }
    if (r.path == "/login") return login(r, now);
    std::optional<Caller> who = caller(r, now);
    if (!who) return refused();
    // HEAD is handled as GET here; the body is left out when the response is serialized. In this
    // scope the name hides the get() helper.
    bool get = r.method == "GET" || r.method == "HEAD";
    if (r.path == "/" && get) return overview(now, *who);
    if (r.path == "/logout" && r.method == "POST") return logout(r, *who);
    if (r.path == "/transactions" && get) return transactions(r);
    if (r.path == "/statement" && get) return statement(r, false);
    if (r.path == "/statement.csv" && get) return statement(r, true);
    const std::string prefix = "/transaction/";
    if (r.path.compare(0, prefix.size(), prefix) == 0) {
      std::string rest = r.path.substr(prefix.size());
      // "17/refund" is longer than the 7 characters of "/refund" and gives transaction 17. A bare
      // "/refund" is not taken as a refund path and fails in parse_txn, which ends in a 404.
      bool refund_path = rest.size() > 7 && rest.compare(rest.size() - 7, 7, "/refund") == 0;
      std::optional<uint32_t> txn = parse_txn(refund_path ? rest.substr(0, rest.size() - 7) : rest);
      if (!txn) return error_page(404, "Not found", "No such transaction number.");
      if (!refund_path && get) return transaction(*txn, *who, "", false);
      if (refund_path && r.method == "POST") return refund(*txn, r, *who);
      return text_response(405, "method not allowed here");
    }
    // A known page asked for with the wrong method also ends here, as a 404; only the transaction
    // paths answer 405.
    return error_page(404, "Not found", "There is no such page.");
  } catch (const StoreError& e) {
    return error_page(503, "Store unavailable", std::string("The ledger could not be read: ") + e.what());
  }
}

HttpResponse Console::logout(const HttpRequest& r, const Caller& who) {
  if (!same_origin(r) || !same_secret(get(r.form(), "csrf"), who.csrf))
    return error_page(403, "Refused", "The form's CSRF token is missing or wrong: open the overview again.");
  std::string id = r.cookie(kCookie);
  // A bearer caller may have no cookie; there is then no session to erase, and the answer is the
  // same.
  if (!id.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(sha256(id));
  }
  HttpResponse out = redirect("/login");
  // Max-Age=0 makes the browser drop the cookie. The name and Path must equal those set at
  // sign-in, or the old cookie would stay.
  out.headers.emplace_back("Set-Cookie", std::string(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
  return out;
}

HttpResponse Console::overview(int64_t now, const Caller& who) {
  OverviewData d;
  d.csrf = who.csrf;
  d.now = now;
  d.version = settings_.version;
  d.store = store_.describe();
  d.keys = settings_.key_fingerprints;
  if (settings_.healthy) d.healthy = settings_.healthy(d.health);
  // Purchases: rows whose card data was read (a request refused in its
  // first reply bought nothing).
  int64_t hour_start = (now / 60 + 1) * 60 - 3600, day_start = (now / 900 + 1) * 900 - 86400;
  LedgerFilter f;
  f.since = hour_start;
  d.last_hour.assign(60, 0);
  // The bounds are checked before the index is computed, since a row may be stamped later than
  // now, which would land outside the vector.
  for (const auto& c : store_.count(f, 60))
    if (!c.refused && c.bucket >= hour_start && c.bucket < hour_start + 3600)
      d.last_hour[static_cast<size_t>((c.bucket - hour_start) / 60)] += static_cast<double>(c.rows);
  f.since = day_start;
  d.last_day.assign(96, 0);
  std::map<std::string, int64_t> results;
  for (const auto& c : store_.count(f, 900)) {
    // A bucket spans 15 minutes and is shown as a rate per minute: 30 purchases give 2.0.
    if (!c.refused && c.bucket >= day_start && c.bucket < day_start + 86400)
      d.last_day[static_cast<size_t>((c.bucket - day_start) / 900)] += static_cast<double>(c.rows) / 15.0;
    // Refused requests are left out of the two charts but counted here, so these totals can exceed
    // the purchases shown.
    results[c.pending ? "pending" : result_name(c.result)] += c.rows;
  }
  d.results.assign(results.begin(), results.end());
  auto rows = [this](const LedgerFilter& g) {
    int64_t n = 0;
    for (const auto& c : store_.count(g, 0)) n += c.rows;
    return n;
  };
  LedgerFilter g;
  // One filter is reused for three counts. The ack condition must be reset before the pending
  // count, or it would still ask for Voiding rows.
  g.ack = AckState::Awaiting;
  d.unacknowledged = rows(g);
  g.ack = AckState::Voiding;
  d.voiding = rows(g);
  g.ack.reset();
  g.pending_only = true;
  d.pending = rows(g);
  return html(200, overview_page(d));
}

HttpResponse Console::transactions(const HttpRequest& r) {
  TransactionQuery q{get(r.query, "state"), get(r.query, "vendor"), get(r.query, "product"), get(r.query, "since"),
                     get(r.query, "until")};
  LedgerFilter f;
  f.newest = kListed;
  std::string problem;
  std::optional<RowState> state;
  if (!q.state.empty()) {
    state = row_state_named(q.state);
    if (!state) problem = "Unknown state.";
    else narrow_to(f, *state);
  }
  if (!q.vendor.empty()) f.vendor = q.vendor;
  if (!q.product.empty()) f.product = q.product;
  // The assignment inside the condition stores the parsed time in the filter. When both times are
  // wrong, the message for Until is the one shown.
  if (!q.since.empty() && !(f.since = parse_time(q.since))) problem = "Since: give YYYY-MM-DD[THH:MM:SS] or seconds.";
  if (!q.until.empty() && !(f.until = parse_time(q.until))) problem = "Until: give YYYY-MM-DD[THH:MM:SS] or seconds.";
  std::vector<LedgerEntry> rows;
  if (problem.empty()) {
    rows = store_.list(f);
    // narrow_to sets only what the store can select by itself, so row_state decides for each
    // fetched row.
    if (state)
      rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const LedgerEntry& e) { return row_state(e) != *state; }),
                 rows.end());
    std::reverse(rows.begin(), rows.end());  // newest first
  }
  return html(problem.empty() ? 200 : 400, transactions_page(q, rows, kListed, problem));
}

HttpResponse Console::transaction(uint32_t txn, const Caller& who, const std::string& notice, bool is_error) {
  LedgerFilter f;
  f.transaction = txn;
  std::vector<LedgerEntry> rows = store_.list(f);
  if (rows.empty()) return error_page(404, "Not found", "No transaction " + std::to_string(txn) + " in the ledger.");
  TransactionView v;
  v.row = rows.back();
  if (settings_.receipt_of) v.receipt = settings_.receipt_of(txn);
  v.refunds_enabled = settings_.refunds;
  v.csrf = who.csrf;
  // Each rendering of the page gets a new id, which comes back with its refund form. Sending the
  // same form twice repeats the id; opening the page again starts a new request.
  v.request_id = "console-" + random_hex(16);
  std::vector<RefundRecord> refunds = store_.refunds(txn);
  for (const RefundRecord& r : refunds)
    v.refunds.push_back(RefundLine{r.time, r.amount_cents, refund_state_name(r.state), r.reason, r.operator_name});
  RefundTotals totals = refund_totals(refunds);
  // Pending refunds count as paid back, since they may still go through: 500 cents refunded and
  // 200 pending show as 700.
  v.refunded_cents = totals.refunded_cents + totals.pending_cents;
  v.notice = notice;
  v.notice_is_error = is_error;
  return html(200, transaction_page(v));
}

HttpResponse Console::refund(uint32_t txn, const HttpRequest& r, const Caller& who) {
  // The setting is checked here and not only in the page, because a POST can be sent without the
  // form.
  if (!settings_.refunds) return error_page(403, "Refused", "Refunds from the console are off (--console-refunds).");
  if (!same_origin(r)) return error_page(403, "Refused", "This form was sent from another site.");
  auto form = r.form();
  if (!same_secret(get(form, "csrf"), who.csrf))
    return error_page(403, "Refused", "The form's CSRF token is missing or wrong: open the transaction's page again.");
  RefundAsk ask;
  ask.transaction = txn;
  std::string amount = get(form, "amount");
  if (!amount.empty()) {
    // Only digits pass, so "12.50" and "-5" are refused, and 15 of them cannot overflow stoll. An
    // empty amount leaves the field of the request at its default.
    if (amount.size() > 15 || amount.find_first_not_of("0123456789") != std::string::npos) {
      HttpResponse out = transaction(txn, who, "The amount is a whole number of cents.", true);
      // Only a page that was found becomes a 400; the 404 for an unknown transaction is kept.
      if (out.status == 200) out.status = 400;
      return out;
    }
    ask.amount_cents = std::stoll(amount);
  }
  ask.reason = get(form, "reason").substr(0, 200);
  ask.request_id = get(form, "request_id");
  ask.operator_name = who.name;
  RefundResult result = refund_transaction(store_, processor_, ask);
  // AlreadyDone counts as success, so a form that is sent again does not report an error for a
  // refund that was made.
  bool ok = result.status == RefundStatus::Refunded || result.status == RefundStatus::AlreadyDone;
  HttpResponse out = transaction(txn, who, result.message, !ok);
  // The page itself is built with status 200, so a failed refund has to set its own: 503 when the
  // processor was not reached, 400 for an invalid request, 409 for other failures.
  if (out.status == 200 && !ok)
    out.status = result.status == RefundStatus::ProcessorUnreachable ? 503
                 : result.status == RefundStatus::Invalid            ? 400
                                                                     : 409;
  return out;
}

HttpResponse Console::statement(const HttpRequest& r, bool csv) {
  StatementData d;
  d.query = StatementQuery{get(r.query, "vendor"), get(r.query, "since"), get(r.query, "until")};
  LedgerFilter f;
  if (!d.query.since.empty() && !(f.since = parse_time(d.query.since)))
    d.problem = "Since: give YYYY-MM-DD[THH:MM:SS].";
  if (!d.query.until.empty() && !(f.until = parse_time(d.query.until)))
    d.problem = "Until: give YYYY-MM-DD[THH:MM:SS].";
  // Without a vendor nothing is listed: the page is still served with 200, while the CSV answers
  // 400.
  if (d.problem.empty() && !d.query.vendor.empty()) {
    f.vendor = d.query.vendor;
    for (auto& e : store_.list(f))
      if (row_state(e) == RowState::Captured) d.charges.push_back(std::move(e));
    // Refunds paid back in the period, whenever their charge was.
    for (const RefundRecord& back : store_.refunds(std::nullopt)) {
      // A refund belongs to the period in which it was completed; the time of its request stands
      // in when no completion time is recorded. The end is exclusive: with until 2027-01-01, a
      // refund done at 2026-12-31T23:59:59 counts and one at midnight does not.
      int64_t when = back.done_time ? back.done_time : back.time;
      if (back.state != RefundState::Refunded || (f.since && when < *f.since) || (f.until && when >= *f.until))
        continue;
      // This filter has no period, so that a December refund finds its November charge. The vendor
      // is set so that refunds of other vendors find no row and drop out.
      LedgerFilter one;
      one.transaction = back.transaction;
      one.vendor = d.query.vendor;
      for (auto& e : store_.list(one))
        d.refunds.emplace_back(RefundLine{when, back.amount_cents, "refunded", back.reason, back.operator_name},
                               std::move(e));
    }
  }
  if (!csv) return html(d.problem.empty() ? 200 : 400, statement_page(d));
  if (!d.problem.empty() || d.query.vendor.empty())
    return text_response(400, d.problem.empty() ? "name a vendor" : d.problem);
  HttpResponse out;
  out.content_type = "text/csv; charset=utf-8";
  out.body = statement_csv(d);
  // Only letters, digits, - and _ of the vendor's name go into the file name.
  std::string name;
  // A quote or a line break in the vendor's name would otherwise end the file name or the header
  // early. The cast matters because isalnum is undefined for negative char values.
  for (char c : d.query.vendor)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') name += c;
  out.headers.emplace_back("Content-Disposition",
                           "attachment; filename=\"statement-" + (name.empty() ? "vendor" : name) + ".csv\"");
  return out;
}

}  // namespace authd::console
