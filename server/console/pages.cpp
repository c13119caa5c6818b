/*
 * Renders the console's pages and the CSV statement from data structures the caller has filled;
 * nothing here reads the store or keeps state. Each page function gathers its markup in a string
 * `b` and hands it to page(). Rows go through table(), which escapes the header cells but not the
 * others, so ledger text is escaped when a row is built. time_text(), money_text() and
 * result_text() give the pages one way of writing times, amounts and outcomes. Amounts stay in
 * whole cents until they are printed.
 */
#include "console/pages.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

#include "console/html.h"
#include "console/http.h"
#include "observe/metrics.h"
#include "store/row_state.h"

namespace authd::console {
namespace {

// `label` and `value` are escaped; `name` and `hint` are not and must be literals. The browser
// alone applies maxlength, so it does not bound what a request can carry.
std::string field(const std::string& label, const char* name, const std::string& value, const char* hint = "") {
  return "<label>" + escape(label) + " <input name=\"" + name + "\" value=\"" + escape(value) + "\" placeholder=\"" +
         hint + "\" maxlength=\"64\"></label>";
}

// The number is all digits, so it needs no escaping in the link or the text.
std::string txn_link(uint32_t txn) {
  std::string n = std::to_string(txn);
  return "<a href=\"/transaction/" + n + "\">" + n + "</a>";
}

std::string num_cell(const std::string& text) { return text; }

// A CSV cell; text that a spreadsheet would take for a formula is quoted
// with a leading apostrophe, as vendors open these files in one.
std::string csv_text(const std::string& s) {
  std::string v = s;
  // Looks at the first byte only: "=1+2" becomes "'=1+2", while "a=b" stays as it is.
  if (!v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@' || v[0] == '\t' || v[0] == '\r'))
    v = "'" + v;
  // The quotes are needed only when the text holds a separator, a quote or a line break. A quote
  // inside is doubled: a"b becomes "a""b".
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Always UTC, with no zone in the text, so the pages name the zone beside it. 0 gives "1970-01-01
// 00:00:00". gmtime_r() fills the local tm, where gmtime() would share one between threads.
std::string time_text(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The sign comes from `cents`, because the division loses it for small amounts: -5 has whole 0 and
// part -5 and prints "-0.05". -1234 gives -12 and -34, printed "-12.34". Negating after the
// division keeps even the lowest int64_t in range.
std::string money_text(int64_t cents) {
  char buf[40];
  int64_t whole = cents / 100, part = cents % 100;
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", cents < 0 ? "-" : "",
                static_cast<long long>(whole < 0 ? -whole : whole), static_cast<long long>(part < 0 ? -part : part));
  return buf;
}

// A pending row has no outcome yet, so its result code is not looked at.
std::string result_text(const LedgerEntry& e) { return e.pending ? "pending" : result_name(e.result); }

std::string overview_page(const OverviewData& d) {
  std::string b;
  b += "<p>Version " + escape(d.version) + ", store " + escape(d.store) + ", as of " + escape(time_text(d.now)) +
       " UTC.</p>";
  // Each branch closes the class attribute itself, so the class and the text cannot drift apart.
  // The reason in `health` is shown only when unhealthy.
  b += "<h2>Health</h2><p class=\"" + std::string(d.healthy ? "ok\">healthy" : "bad\">unhealthy: " + escape(d.health)) +
       "</p>";
  b += "<h2>Purchases</h2>";
  b += svg_bars(d.last_hour, "Purchases per minute, last hour", "-60 min", "now");
  b += svg_bars(d.last_day, "Purchases per minute (15-minute average), last day", "-24 h", "now");
  b += "<h2>Rows needing attention</h2>";
  // The first cells are links, which survive because table() takes cells as HTML.
  b += table({"state", "rows"},
             {{"<a href=\"/transactions?state=unacknowledged\">unacknowledged</a>", std::to_string(d.unacknowledged)},
              {"<a href=\"/transactions?state=voiding\">voiding</a>", std::to_string(d.voiding)},
              {"<a href=\"/transactions?state=pending\">pending</a>", std::to_string(d.pending)}});
  b += "<h2>Results, last day</h2>";
  std::vector<std::vector<std::string>> rows;
  for (const auto& [name, n] : d.results) rows.push_back({escape(name), std::to_string(n)});
  b += table({"result", "rows"}, rows);
  b += "<h2>Keys</h2>";
  // `rows` is used again for the keys; without the clear the results would show up in that table
  // too.
  rows.clear();
  for (const auto& [which, fp] : d.keys) rows.push_back({escape(which), "<code>" + escape(fp) + "</code>"});
  b += table({"key", "fingerprint"}, rows);
  // Signing out is a post carrying the csrf value, not a plain link, so that merely following an
  // address does not end the session.
  b += "<form method=\"post\" action=\"/logout\"><input type=\"hidden\" name=\"csrf\" value=\"" + escape(d.csrf) +
       "\"><p><button type=\"submit\">Sign out</button></p></form>";
  return page("Overview", b);
}

// The form is filled from `q`, so the filter just used stays in place, also when `problem` says it
// was not usable. `problem` does not replace the table: the rows passed in are shown below it.
std::string transactions_page(const TransactionQuery& q, const std::vector<LedgerEntry>& rows, size_t shown_at_most,
                              const std::string& problem) {
  std::string b = "<form class=\"filter\" method=\"get\" action=\"/transactions\"><label>State <select name=\"state\">";
  // An empty state stands for no filter and selects "any". A state that matches none of
  // kRowStateNames selects no option, and the browser then shows the first.
  b += std::string("<option value=\"\"") + (q.state.empty() ? " selected" : "") + ">any</option>";
  for (const char* s : kRowStateNames)
    b += std::string("<option value=\"") + s + "\"" + (q.state == s ? " selected" : "") + ">" + s + "</option>";
  b += "</select></label>";
  b += field("Vendor", "vendor", q.vendor) + field("Product", "product", q.product);
  b += field("Since", "since", q.since, "YYYY-MM-DD[THH:MM:SS]") + field("Until", "until", q.until, "YYYY-MM-DD");
  b += "<button type=\"submit\">Filter</button></form>";
  if (!problem.empty()) b += "<p class=\"error\">" + escape(problem) + "</p>";
  std::vector<std::vector<std::string>> cells;
  for (const auto& e : rows)
    cells.push_back({txn_link(e.transaction), escape(time_text(e.time)), escape(e.vendor), escape(e.product),
                     num_cell(money_text(e.amount_cents)), escape(e.brand + " " + e.last4), escape(result_text(e)),
                     row_state_name(row_state(e)), std::to_string(e.protocol)});
  // The hint also appears when exactly shown_at_most rows match, since a full list cannot be told
  // from a cut one.
  b += "<p>" + std::to_string(rows.size()) + " rows" +
       (rows.size() >= shown_at_most ? " (the newest " + std::to_string(shown_at_most) + "; narrow the filter)" : "") +
       ".</p>";
  b += table({"transaction", "time (UTC)", "vendor", "product", "amount", "card", "result", "state", "version"}, cells);
  return page("Transactions", b);
}

std::string transaction_page(const TransactionView& v) {
  const LedgerEntry& e = v.row;
  std::string b;
  if (!v.notice.empty())
    b += "<p class=\"" + std::string(v.notice_is_error ? "error" : "notice") + "\">" + escape(v.notice) + "</p>";
  b += "<dl>";
  // Escapes the text but not the name, which must be a literal. Callers therefore pass plain text:
  // escaping it beforehand would show the entities.
  auto item = [&b](const char* name, const std::string& text) {
    b += std::string("<dt>") + name + "</dt><dd>" + escape(text) + "</dd>";
  };
  item("Time (UTC)", time_text(e.time));
  item("Vendor", e.vendor);
  item("Product", e.product);
  item("Amount", money_text(e.amount_cents));
  item("Card", e.brand + " ending " + e.last4 + ", expires " + e.expiry);
  if (!e.extra.empty()) item("Vendor's reference", e.extra);
  item("Mode", e.test ? "test" : "simulated");
  // The numeric code follows the name once there is an outcome; while the row is pending it is
  // left out.
  item("Result", result_text(e) + (e.pending ? "" : " (" + std::to_string(e.result) + ")"));
  std::string refunded;
  // With an amount of 1000, refunds of 1000 give ", refunded" and refunds of 250 give ", partly
  // refunded (2.50)". Without refunds the state stands alone.
  if (v.refunded_cents > 0)
    refunded =
        v.refunded_cents >= e.amount_cents ? ", refunded" : ", partly refunded (" + money_text(v.refunded_cents) + ")";
  item("State", row_state_name(row_state(e)) + refunded);
  item("Version of the exchange", std::to_string(e.protocol));
  b += "</dl>";
  // What the ledger knows of the row's way, in order.
  b += "<h2>Events</h2><ol>";
  b += "<li>" + escape(time_text(e.time)) + ": request for " + escape(e.vendor) + " " + escape(e.product) + "</li>";
  // Exactly one of the next three lines is added, whatever the state. `s` is used again below to
  // decide on the refund form.
  RowState s = row_state(e);
  if (s == RowState::Refused) b += "<li>refused in the first reply (" + escape(result_text(e)) + ")</li>";
  if (s == RowState::Pending) b += "<li>the card processor was asked; no outcome recorded yet</li>";
  if (s != RowState::Refused && s != RowState::Pending) b += "<li>outcome: " + escape(result_text(e)) + "</li>";
  if (e.ack == AckState::Awaiting) b += "<li>waiting for the buyer's acknowledgement</li>";
  if (e.ack == AckState::Captured) b += "<li>acknowledged: captured</li>";
  // A voided row was asked to be reversed first, so it gets this line and the next; one still
  // voiding gets this line only.
  if (e.ack == AckState::Voiding || e.ack == AckState::Voided) b += "<li>not acknowledged in time: reversal asked</li>";
  if (e.ack == AckState::Voided) b += "<li>reversed by the card processor</li>";
  for (const auto& r : v.refunds)
    b += "<li>" + escape(time_text(r.time)) + ": refund of " + escape(money_text(r.amount_cents)) + " " +
         escape(r.state) + "</li>";
  b += "</ol>";
  b += "<h2>Receipt</h2>";
  // Only line feeds and printable ASCII count as text; a tab, a carriage return or any byte from
  // 0x7f up sends the whole receipt to the hex branch. An empty receipt passes, as all_of() is
  // true for no bytes, and shows an empty block. The test for a receipt comes first because the
  // rest dereferences it.
  bool printable = v.receipt && std::all_of(v.receipt->begin(), v.receipt->end(), [](char ch) {
                     unsigned char c = static_cast<unsigned char>(ch);
                     return c == '\n' || (c >= 0x20 && c < 0x7f);
                   });
  if (printable) {
    b += "<pre class=\"receipt\">" + escape(*v.receipt) + "</pre>";
  } else if (v.receipt) {
    // Bytes that are not text, in hex, 32 to a line.
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < v.receipt->size(); ++i) {
      unsigned char c = static_cast<unsigned char>((*v.receipt)[i]);
      // Breaks before bytes 32, 64 and so on but not before the first: 40 bytes give a line of 64
      // digits and one of 16.
      if (i && i % 32 == 0) text += '\n';
      // Two digits for each byte, the high half first: 0x1b gives "1b".
      text += kHex[c >> 4];
      text += kHex[c & 15];
    }
    b += "<pre class=\"receipt\">" + escape(text) + "</pre>";
  } else {
    b += "<p>No receipt recorded for this transaction.</p>";
  }
  b += "<h2>Refunds</h2>";
  std::vector<std::vector<std::string>> rows;
  for (const auto& r : v.refunds)
    rows.push_back({escape(time_text(r.time)), escape(money_text(r.amount_cents)), escape(r.state), escape(r.reason),
                    escape(r.who)});
  b += table({"time (UTC)", "amount", "state", "reason", "by"}, rows);
  // This and the next condition split the captured rows by what is left, so one shows the note and
  // the other the form. Rows in any other state show neither.
  if (v.refunds_enabled && s == RowState::Captured && v.refunded_cents >= e.amount_cents)
    b += "<p>Nothing is left to refund.</p>";
  if (v.refunds_enabled && s == RowState::Captured && v.refunded_cents < e.amount_cents) {
    std::string n = std::to_string(e.transaction);
    b += "<h2>Refund</h2><form class=\"refund\" method=\"post\" action=\"/transaction/" + n + "/refund\">";
    b += "<input type=\"hidden\" name=\"csrf\" value=\"" + escape(v.csrf) + "\">";
    // The id is fixed when the page is made, so a form sent twice carries the same one both times.
    b += "<input type=\"hidden\" name=\"request_id\" value=\"" + escape(v.request_id) + "\">";
    // The label shows what is left as money, while the field takes cents: of 1999 with 500
    // refunded, 14.99 is left, typed as 1499.
    b += field("Amount in cents (empty: all that is left, " + money_text(e.amount_cents - v.refunded_cents) + ")",
               "amount", "") +
         field("Reason", "reason", "");
    b += "<button type=\"submit\">Refund</button></form>";
  }
  return page("Transaction " + std::to_string(e.transaction), b);
}

// The form comes first and stays on the page in every case. A problem or a missing vendor ends the
// page there, before any sums are made.
std::string statement_page(const StatementData& d) {
  const StatementQuery& q = d.query;
  std::string b = "<form class=\"filter\" method=\"get\" action=\"/statement\">";
  b += field("Vendor", "vendor", q.vendor) + field("Since", "since", q.since, "YYYY-MM-DD") +
       field("Until", "until", q.until, "YYYY-MM-DD");
  b += "<button type=\"submit\">Show</button></form>";
  if (!d.problem.empty()) {
    b += "<p class=\"error\">" + escape(d.problem) + "</p>";
    return page("Vendor statement", b);
  }
  if (q.vendor.empty()) return page("Vendor statement", b + "<p>Name a vendor.</p>");
  // For each product, the number of charges and the net amount in cents. The map also puts the
  // products in order of name.
  std::map<std::string, std::pair<int64_t, int64_t>> by_product;
  int64_t total = 0;
  std::vector<std::vector<std::string>> rows;
  for (const auto& e : d.charges) {
    // A product met for the first time starts at zero charges and zero cents.
    auto& p = by_product[e.product];
    ++p.first;
    p.second += e.amount_cents;
    total += e.amount_cents;
    rows.push_back({txn_link(e.transaction), escape(time_text(e.time)), escape(e.product), money_text(e.amount_cents),
                    e.test ? "test" : "simulated"});
  }
  int64_t refunded = 0;
  std::vector<std::vector<std::string>> refund_rows;
  for (const auto& [r, e] : d.refunds) {
    refunded += r.amount_cents;
    // A refund lowers the net but not the number of charges: two charges of 1000 and a refund of
    // 500 show 2 and 15.00. A product with refunds but no charge in the list gets a row of its
    // own, with 0 charges and a negative net.
    by_product[e.product].second -= r.amount_cents;
    // The time is the refund's own, while the link and the product are those of the charge it
    // belongs to.
    refund_rows.push_back({txn_link(e.transaction), escape(time_text(r.time)), escape(e.product),
                           money_text(-r.amount_cents), escape(r.reason)});
  }
  // The values are encoded one by one, so an '&' in a vendor's name does not start a new
  // parameter. The whole address is escaped again where it enters the href, which turns the
  // separators into "&amp;" for the browser to undo.
  std::string csv = "/statement.csv?vendor=" + url_encode(q.vendor) + "&since=" + url_encode(q.since) +
                    "&until=" + url_encode(q.until);
  b += "<p>Captured charges of <strong>" + escape(q.vendor) + "</strong>: " + std::to_string(d.charges.size()) +
       ", total " + money_text(total) + "; refunds " + std::to_string(d.refunds.size()) + ", " + money_text(-refunded) +
       "; net " + money_text(total - refunded) + ". <a href=\"" + escape(csv) + "\" download>Download CSV</a></p>";
  std::vector<std::vector<std::string>> sums;
  for (const auto& [product, p] : by_product)
    sums.push_back({escape(product), std::to_string(p.first), money_text(p.second)});
  b += "<h2>By product</h2>" + table({"product", "charges", "net"}, sums);
  b += "<h2>Charges</h2>" + table({"transaction", "time (UTC)", "product", "amount", "mode"}, rows);
  b += "<h2>Refunds</h2>" + table({"transaction", "time (UTC)", "product", "amount", "reason"}, refund_rows);
  return page("Vendor statement", b);
}

// Eight columns in every line; a charge ends in a comma because its reason is empty. Amounts are
// in cents, with refunds negative: -500 stays a number because only the text columns go through
// csv_text(), which would put an apostrophe before the minus. Without charges or refunds only the
// header line remains.
std::string statement_csv(const StatementData& d) {
  std::string out = "kind,transaction,time,vendor,product,amount_cents,mode,reason\r\n";
  for (const auto& e : d.charges)
    out += "charge," + std::to_string(e.transaction) + "," + time_text(e.time) + "," + csv_text(e.vendor) + "," +
           csv_text(e.product) + "," + std::to_string(e.amount_cents) + "," + (e.test ? "test" : "simulated") + ",\r\n";
  for (const auto& [r, e] : d.refunds)
    out += "refund," + std::to_string(e.transaction) + "," + time_text(r.time) + "," + csv_text(e.vendor) + "," +
           csv_text(e.product) + "," + std::to_string(-r.amount_cents) + "," + (e.test ? "test" : "simulated") + "," +
           csv_text(r.reason) + "\r\n";
  return out;
}

// A problem takes the place of the hint about the token. The form starts empty after a failed
// attempt, and the page has no navigation.
std::string login_page(const std::string& problem) {
  std::string b;
  b += problem.empty()
           ? std::string("<p>The console needs its token (the first line of serve's --console-token file).</p>")
           : "<p class=\"error\">" + escape(problem) + "</p>";
  b += "<form method=\"post\" action=\"/login\"><p><label>Your name <input name=\"name\" maxlength=\"64\" "
       "autocomplete=\"username\"></label></p><p><label>Console token <input name=\"token\" type=\"password\" "
       "autocomplete=\"current-password\"></label></p><p><button type=\"submit\">Sign in</button></p></form>";
  return page("Sign in", b, false);
}

}  // namespace authd::console
