// The server charging through a card processor gateway (serve --processor):
// mountebank, a real HTTP server that this project does not write, plays the
// gateway from docs/processor.md's examples, with its faults (a reset after
// the charge, a 500, a malformed body, latency past the timeout, a charge
// that never arrived, a status that never answers) and over TLS with a test
// CA made here by openssl. Binds 127.0.0.174 (the server) and mountebank's
// ports on 127.0.0.1.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "authd_fixture.h"
#include "authorize/gateway_processor.h"
#include "v2_fixture.h"
#include "wire/result_codes.h"

using namespace authd;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

const char kAddress[] = "127.0.0.174";
constexpr int kAdminPort = 25274;
constexpr int kGatewayPort = 18474;
constexpr int kMetricsPort = 19474;
const char kToken[] = "tok-5ecret-9f8e7d";

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One request, bounded; code 0 when nothing answered.
std::pair<long, std::string> http(const std::string& method, const std::string& url, const std::string& body = "") {
  CURL* c = curl_easy_init();
  std::string out;
  curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  if (!body.empty()) curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  long code = 0;
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  curl_slist_free_all(h);
  curl_easy_cleanup(c);
  return {code, out};
}

std::string read_file(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path, std::ios::binary).rdbuf();
  return s.str();
}

// mountebank, started for the test in its own folder; stopped with it.
class Mountebank {
 public:
  explicit Mountebank(const TempDir& dir) {
    std::string mb = std::string(CARTWELL_MOUNTEBANK_DIR) + "/node_modules/.bin/mb";
    child_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{mb, "start", "--localOnly", "--host", "127.0.0.1",
                                                                "--port", std::to_string(kAdminPort), "--logfile",
                                                                dir.file("mb.log"), "--pidfile", dir.file("mb.pid")},
                                       dir.file("mb.stderr"));
    auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      if (http("GET", admin() + "/imposters").first == 200) return;
      if (!child_->running()) break;
      std::this_thread::sleep_for(100ms);
    }
    throw std::runtime_error("mountebank did not start: " + read_file(dir.file("mb.stderr")));
  }
  std::string admin() const { return "http://127.0.0.1:" + std::to_string(kAdminPort); }
  // Replaces the gateway with these stubs (tried in order).
  void gateway(const json& stubs, const json& tls = json::object()) {
    http("DELETE", admin() + "/imposters/" + std::to_string(kGatewayPort));
    json imposter = {{"port", kGatewayPort},
                     {"protocol", tls.empty() ? "http" : "https"},
                     {"recordRequests", true},
                     {"stubs", stubs}};
    for (auto& [k, v] : tls.items()) imposter[k] = v;
    auto r = http("POST", admin() + "/imposters", imposter.dump());
    if (r.first != 201) throw std::runtime_error("imposter refused: " + r.second);
  }
  // The requests the gateway received, in order.
  json requests() const {
    auto r = http("GET", admin() + "/imposters/" + std::to_string(kGatewayPort));
    json doc = json::parse(r.second, nullptr, false);
    return doc.is_object() && doc.contains("requests") ? doc["requests"] : json::array();
  }
  size_t count(const std::string& method, const std::string& path_end) const {
    size_t n = 0;
    for (auto& q : requests()) {
      std::string p = q.value("path", "");
      if (q.value("method", "") == method && p.size() >= path_end.size() &&
          p.compare(p.size() - path_end.size(), path_end.size(), path_end) == 0)
        ++n;
    }
    return n;
  }

 private:
  std::unique_ptr<ChildProcess> child_;
};

json answer(int code, const std::string& status, int wait_ms = 0) {
  json r = {{"is",
             {{"statusCode", code},
              {"headers", {{"Content-Type", "application/json"}}},
              {"body", json{{"status", status}}.dump()}}}};
  if (wait_ms) r["behaviors"] = json::array({{{"wait", wait_ms}}});
  return r;
}
json fault(const std::string& name) { return {{"fault", name}}; }
json raw(int code, const std::string& body) { return {{"is", {{"statusCode", code}, {"body", body}}}}; }
// A path ending in '/' is every path under it; any other, that path alone.
json stub(const std::string& method, const std::string& path, json responses) {
  const char* match = path.back() == '/' ? "startsWith" : "equals";
  return {{"predicates", json::array({{{"equals", {{"method", method}}}}, {{match, {{"path", path}}}}})},
          {"responses", std::move(responses)}};
}
// The authorize step answers by the card number the body carries.
json by_card(const std::string& card, json responses) {
  return {{"predicates", json::array({{{"equals", {{"method", "POST"}, {"path", "/v1/authorizations"}}}},
                                      {{"contains", {{"body", card}}}}})},
          {"responses", std::move(responses)}};
}
struct Gateway {
  TempDir dir;
  std::string db = dir.file("ledger.db");
  std::string credentials = dir.file("gateway.credentials");
  Mountebank mb{dir};
  std::string timeout = "1";  // --processor-timeout
  Gateway() {
    EXPECT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
    std::ofstream(credentials) << "Bearer " << kToken << "\n";
    ::chmod(credentials.c_str(), 0600);
  }
  std::string url(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(kGatewayPort) + "/v1";
  }
  std::vector<std::string> options(std::vector<std::string> more = {}) const {
    std::vector<std::string> o = {"--processor",         url(),   "--processor-credentials", credentials,
                                  "--processor-timeout", timeout, "--processor-settle-time", "3",
                                  "--ack-timeout",       "2"};
    o.insert(o.end(), more.begin(), more.end());
    return o;
  }
  std::unique_ptr<AuthdServer> serve(std::vector<std::string> more = {}) const {
    return std::make_unique<AuthdServer>(kAddress, db, options(std::move(more)));
  }
};

TestOrder order_with(const std::string& card, bool v2 = false) {
  TestOrder o = v2 ? v2_order() : TestOrder{};
  o.card = card;
  return o;
}

PurchaseOutcome buy(const AuthdServer& s, const TestOrder& o) {
  return protocol_of_record(request_record(o)) == 2 ? s.buy_v2(request_record(o), card_plaintext(o))
                                                    : s.buy(request_record(o), card_plaintext(o));
}

}  // namespace

// Each word of the contract reaches the client as its result code, and the
// authorize request carries what the contract says, the card only in its body.
TEST(AuthdGateway, TheGatewaysAnswersBecomeTheResultCodesAndTheRequestIsTheContracts) {
  Gateway g;
  g.mb.gateway(json::array({by_card("4111111111111111", json::array({answer(201, "authorized")})),
                            by_card("4000000000000002", json::array({answer(200, "declined")})),
                            by_card("4000000000000119", json::array({answer(200, "unreachable")})),
                            by_card("4000000000000127", json::array({answer(200, "unavailable")}))}));
  auto server = g.serve({"--metrics", std::string(kAddress) + ":" + std::to_string(kMetricsPort)});
  struct Case {
    const char* card;
    int32_t result;
    const char* state;
  } cases[] = {{"4111111111111111", kResultAuthorized, "captured"},
               {"4000000000000002", kResultDeclined, "rejected"},
               {"4000000000000119", kResultAcquirerUnreachable, "rejected"},
               {"4000000000000127", kResultProductUnavailable, "rejected"}};
  for (const Case& c : cases) {
    auto r = buy(*server, order_with(c.card));
    ASSERT_EQ(r.failure, "") << c.card << server->log();
    EXPECT_EQ(r.result, c.result) << c.card;
    EXPECT_EQ(ledger_row(g.db, r.transaction)["state"], c.state) << c.card;
  }
  json requests = g.mb.requests();
  ASSERT_EQ(requests.size(), 4u) << requests.dump();
  json first = requests[0];
  EXPECT_EQ(first["method"], "POST");
  EXPECT_EQ(first["path"], "/v1/authorizations");
  EXPECT_EQ(first["headers"].value("Authorization", ""), std::string("Bearer ") + kToken);
  json body = json::parse(first["body"].get<std::string>());
  EXPECT_EQ(first["headers"].value("Idempotency-Key", ""), body["idempotency_key"]);
  EXPECT_EQ(body["card"]["number"], "4111111111111111");
  EXPECT_EQ(body["card"]["expiry_month"], 12);
  EXPECT_EQ(body["card"]["expiry_year"], 2039);
  EXPECT_FALSE(body["card"]["holder_name"].get<std::string>().empty());
  EXPECT_EQ(body["amount_cents"], 1999);
  EXPECT_EQ(body["currency"], "USD");
  EXPECT_EQ(body["capture"], true);
  EXPECT_EQ(body["descriptor"]["vendor"], "ACME");
  EXPECT_EQ(body["descriptor"]["product"], "Zorin");
  std::string key = body["idempotency_key"];
  EXPECT_EQ(key.substr(key.rfind('-') + 1), std::to_string(body["transaction"].get<int64_t>()));

  // The card number and the token are nowhere else: not in the log, the
  // ledger's files, or the metrics.
  std::string metrics =
      http("GET", "http://" + std::string(kAddress) + ":" + std::to_string(kMetricsPort) + "/metrics").second;
  EXPECT_NE(metrics.find("cartwell"), std::string::npos) << metrics;
  EXPECT_EQ(server->terminate(), 0);
  std::string everything = server->log() + metrics + read_file(g.db) + read_file(g.db + "-wal");
  for (const char* secret : {"4111111111111111", "4000000000000002", kToken}) {
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
  }
}

// Every fault of the gateway: a lost answer is settled by the status query,
// never sent as a second charge unless the gateway says it never got it
// (then under the same key); one that nothing settles is never answered as
// a decision.
TEST(AuthdGateway, LostAnswersAreSettledByTheStatusQueryAndNeverChargeTwice) {
  struct Case {
    const char* name;
    json posts;     // the authorize step's answers, in turn
    json statuses;  // the status query's
    int32_t result;
    const char* state;
    size_t posts_made;
  } cases[] = {
      {"reset after the charge", json::array({fault("CONNECTION_RESET_BY_PEER")}),
       json::array({answer(200, "authorized")}), kResultAuthorized, "captured", 1},
      {"500", json::array({raw(500, "oops")}), json::array({answer(200, "declined")}), kResultDeclined, "rejected", 1},
      {"malformed body", json::array({raw(200, "{\"status\": authorized")}), json::array({answer(200, "authorized")}),
       kResultAuthorized, "captured", 1},
      {"latency past the timeout", json::array({answer(200, "authorized", 2500)}),
       json::array({answer(200, "authorized")}), kResultAuthorized, "captured", 1},
      {"never arrived", json::array({fault("CONNECTION_RESET_BY_PEER"), answer(201, "authorized")}),
       json::array({answer(404, "not_found")}), kResultAuthorized, "captured", 2},
      {"garbage then nothing settles", json::array({fault("RANDOM_DATA_THEN_CLOSE")}), json::array({raw(500, "")}),
       kResultAcquirerUnreachable, "pending", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gateway g;
    g.mb.gateway(
        json::array({stub("POST", "/v1/authorizations", c.posts), stub("GET", "/v1/authorizations/", c.statuses)}));
    auto server = g.serve();
    auto r = buy(*server, TestOrder{});
    ASSERT_EQ(r.failure, "") << server->log();
    EXPECT_EQ(r.result, c.result) << server->log();
    EXPECT_EQ(ledger_row(g.db, r.transaction)["state"], c.state);
    EXPECT_EQ(g.mb.count("POST", "/v1/authorizations"), c.posts_made);
    size_t statuses = 0;
    for (auto& q : g.mb.requests()) statuses += q["method"] == "GET";
    EXPECT_GE(statuses, 1u);
    // Every charge under one key.
    std::set<std::string> keys;
    for (auto& q : g.mb.requests())
      if (q["method"] == "POST") keys.insert(q["headers"].value("Idempotency-Key", ""));
    EXPECT_EQ(keys.size(), 1u);
    EXPECT_EQ(server->log().find("4111111111111111"), std::string::npos);
  }
}

// Version 2: the authorization is only held (capture false) and captured on
// the acknowledgement; one that nothing settles is voided with the gateway.
TEST(AuthdGateway, Version2CapturesOnItsAcknowledgementAndVoidsWhatItCannotSettle) {
  Gateway g;
  g.mb.gateway(json::array({by_card("4111111111111111", json::array({answer(201, "authorized")})),
                            by_card("5555555555554444", json::array({fault("CONNECTION_RESET_BY_PEER")})),
                            {{"predicates", json::array({{{"endsWith", {{"path", "/capture"}}}}})},
                             {"responses", json::array({answer(200, "captured")})}},
                            {{"predicates", json::array({{{"endsWith", {{"path", "/void"}}}}})},
                             {"responses", json::array({answer(200, "voided")})}},
                            stub("GET", "/v1/authorizations/", json::array({raw(503, "")}))}));
  auto server = g.serve();
  auto ok = buy(*server, order_with("4111111111111111", true));
  ASSERT_EQ(ok.failure, "") << server->log();
  EXPECT_EQ(ok.result, kResultAuthorized);
  EXPECT_EQ(ok.confirmation, kConfirmCaptured);
  EXPECT_EQ(g.mb.count("POST", "/capture"), 1u);
  json first = g.mb.requests()[0];
  EXPECT_EQ(json::parse(first["body"].get<std::string>())["capture"], false);

  auto lost = buy(*server, order_with("5555555555554444", true));
  ASSERT_EQ(lost.failure, "") << server->log();
  EXPECT_EQ(lost.result, kResultAcquirerUnreachable);
  auto end = std::chrono::steady_clock::now() + 20s;
  while (ledger_row(g.db, lost.transaction)["state"] != "voided" && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ledger_row(g.db, lost.transaction)["state"], "voided") << server->log();
  EXPECT_EQ(g.mb.count("POST", "-" + std::to_string(lost.transaction) + "/void"), 1u);
}

// TLS is verified: a gateway whose certificate no trusted CA signed gets
// nothing (not even the request), one whose CA is given is served.
TEST(AuthdGateway, ASelfSignedGatewayIsRefusedUnlessItsCaIsGiven) {
  Gateway g;
  auto run = [&](const std::vector<std::string>& argv) {
    auto r = run_process(argv, 60s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  };
  std::string ca_key = g.dir.file("ca.key"), ca = g.dir.file("ca.pem"), key = g.dir.file("gw.key"),
              csr = g.dir.file("gw.csr"), cert = g.dir.file("gw.pem"), ext = g.dir.file("ext.cnf");
  run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
       "-subj", "/CN=Cartwell test CA"});
  run({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj",
       "/CN=127.0.0.1"});
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\n";
  run({"/usr/bin/openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
       "-days", "2", "-extfile", ext});
  g.mb.gateway(json::array({stub("POST", "/v1/authorizations", json::array({answer(201, "authorized")})),
                            stub("GET", "/v1/authorizations/", json::array({answer(200, "authorized")}))}),
               {{"key", read_file(key)}, {"cert", read_file(cert)}});
  {
    std::vector<std::string> o = g.options();
    o[1] = g.url("https");
    AuthdServer server(kAddress, g.db, o);
    auto r = buy(server, TestOrder{});
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(r.result, kResultAcquirerUnreachable);
    EXPECT_EQ(ledger_row(g.db, r.transaction)["state"], "pending");
    EXPECT_EQ(g.mb.requests().size(), 0u);
    EXPECT_NE(server.log().find("processor_error"), std::string::npos);
  }
  std::vector<std::string> o = g.options({"--processor-ca", ca});
  o[1] = g.url("https");
  AuthdServer server(kAddress, g.db, o);
  auto r = buy(server, TestOrder{});
  ASSERT_EQ(r.failure, "") << server.log();
  EXPECT_EQ(r.result, kResultAuthorized) << server.log();
  EXPECT_EQ(g.mb.count("POST", "/v1/authorizations"), 1u);
}

// What the operator gives is checked before anything is sent.
TEST(AuthdGateway, ServeRefusesUnsafeGatewaySettings) {
  TempDir dir;
  std::string creds = dir.file("c"), open_creds = dir.file("o");
  std::ofstream(creds) << "user:pw-s3cret\n";
  ::chmod(creds.c_str(), 0600);
  std::ofstream(open_creds) << "user:pw-s3cret\n";
  ::chmod(open_creds.c_str(), 0644);
  struct Case {
    std::vector<std::string> options;
    const char* says;
  } cases[] = {
      {{"--processor", "http://192.0.2.1/v1", "--processor-credentials", creds}, "loopback"},
      {{"--processor", "ftp://127.0.0.1/v1", "--processor-credentials", creds}, "https"},
      {{"--processor", "https://u:p@127.0.0.1/v1", "--processor-credentials", creds}, "not in the URL"},
      {{"--processor", "https://127.0.0.1/v1"}, "--processor-credentials"},
      {{"--processor", "https://127.0.0.1/v1", "--processor-credentials", open_creds}, "chmod 600"},
      {{"--processor-ca", creds}, "needs --processor"},
      {{"--processor", "https://127.0.0.1/v1", "--processor-credentials", creds, "--processor-identity", "a b"},
       "--processor-identity"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {authd_path(), "serve",          "--keys",   test_keys().dir,
                                     "--db",       dir.file("l.db"), "--listen", kAddress};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    auto r = run_process(argv, 20s);
    EXPECT_NE(r.exit_code, 0) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("pw-s3cret"), std::string::npos) << r.err;
  }
}

// SIGKILL while the gateway holds the charge (its answer comes after the
// server is gone, so the outcome is never committed): the row is pending on
// disk, and the next start settles it with the gateway. Version 2 is voided
// by its key; version 1 is decided by the status query (here: charged, so
// recorded captured). Nothing is charged twice; every charge has its row.
TEST(AuthdGateway, AChargeLeftByASigkillIsSettledAtTheNextStart) {
  struct Case {
    bool v2;
    const char* state;  // once settled
  } cases[] = {{true, "voided"}, {false, "captured"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v2 ? "version 2" : "version 1");
    Gateway g;
    g.mb.gateway(json::array({stub("POST", "/v1/authorizations", json::array({answer(201, "authorized", 1500)})),
                              {{"predicates", json::array({{{"endsWith", {{"path", "/void"}}}}})},
                               {"responses", json::array({answer(200, "voided")})}},
                              stub("GET", "/v1/authorizations/", json::array({answer(200, "authorized")}))}));
    g.timeout = "3";
    auto server = g.serve({"--processor-connect-timeout", "1"});
    PurchaseOutcome r;
    std::thread buyer([&] { r = buy(*server, order_with("4111111111111111", c.v2)); });
    auto end = std::chrono::steady_clock::now() + 20s;
    while (g.mb.count("POST", "/v1/authorizations") == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(20ms);
    ASSERT_EQ(g.mb.count("POST", "/v1/authorizations"), 1u);
    server->kill_hard();
    buyer.join();
    EXPECT_NE(r.result, kResultAuthorized);
    auto rows = ledger_rows(g.db, {"--state", "pending"});
    ASSERT_EQ(rows.size(), 1u);
    std::string txn = rows[0]["transaction"];
    server->start();
    end = std::chrono::steady_clock::now() + 40s;
    while (ledger_rows(g.db, {"--state", c.state}).size() != 1 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(100ms);
    auto settled = ledger_rows(g.db, {"--state", c.state});
    ASSERT_EQ(settled.size(), 1u) << server->log();
    EXPECT_EQ(settled[0]["transaction"], txn);
    EXPECT_EQ(ledger_rows(g.db).size(), 1u);
    EXPECT_EQ(g.mb.count("POST", "/v1/authorizations"), 1u);  // never charged again
    EXPECT_EQ(g.mb.count("POST", "-" + txn + "/void"), c.v2 ? 1u : 0u);
  }
}

// A gateway's slow answer holds up no other purchase, even with one
// thread serving connections: the second purchase is answered while the
// first is still waiting on the gateway.
TEST(AuthdGateway, ASlowGatewayAnswerHoldsUpNoOtherPurchase) {
  Gateway g;
  g.mb.gateway(json::array({by_card("4111111111111111", json::array({answer(201, "authorized", 2500)})),
                            by_card("5555555555554444", json::array({answer(201, "authorized")}))}));
  g.timeout = "10";
  auto server = g.serve({"--threads", "1"});
  std::atomic<bool> slow_done{false};
  PurchaseOutcome slow;
  std::thread first([&] {
    slow = buy(*server, order_with("4111111111111111"));
    slow_done = true;
  });
  auto end = std::chrono::steady_clock::now() + 20s;
  while (g.mb.count("POST", "/v1/authorizations") == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  auto quick = buy(*server, order_with("5555555555554444"));
  bool first_still_waiting = !slow_done.load();
  first.join();
  EXPECT_EQ(quick.result, kResultAuthorized) << server->log();
  EXPECT_TRUE(first_still_waiting);
  EXPECT_EQ(slow.result, kResultAuthorized) << server->log();
}

// Refunds, voids and captures by the contract: each names the charge by its
// idempotency key; a refund carries the operator's request id as its own.
TEST(AuthdGateway, RefundsVoidsAndCapturesMapTheGatewaysAnswers) {
  Gateway g;
  GatewayConfig config;
  config.url = g.url();
  config.credentials = "shop:pw";
  config.identity = "unit";
  config.request_timeout = 2s;
  GatewayProcessor gateway(config);
  struct Case {
    json response;
    RefundOutcome refund;
    ReversalOutcome reversal;
    bool captured;
  } cases[] = {
      {answer(200, "refunded"), RefundOutcome::Refunded, ReversalOutcome::Unreachable, false},
      {answer(422, "refused"), RefundOutcome::Refused, ReversalOutcome::Unreachable, false},
      {raw(500, ""), RefundOutcome::Unreachable, ReversalOutcome::Unreachable, false},
      {fault("CONNECTION_RESET_BY_PEER"), RefundOutcome::Unreachable, ReversalOutcome::Unreachable, false},
      {raw(200, "[\"refunded\"]"), RefundOutcome::Unreachable, ReversalOutcome::Unreachable, false},
      {answer(200, "voided"), RefundOutcome::Unreachable, ReversalOutcome::Reversed, false},
      {answer(200, "captured"), RefundOutcome::Unreachable, ReversalOutcome::Unreachable, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response.dump());
    g.mb.gateway(json::array({{{"responses", json::array({c.response})}}}));
    EXPECT_EQ(gateway.refund(RefundRequest{500, "ACME", "Zorin", 77, "op-req-1"}), c.refund);
    EXPECT_EQ(gateway.reverse(ReversalRequest{1999, "ACME", "Zorin", 77}), c.reversal);
    EXPECT_EQ(gateway.capture(CaptureRequest{1999, 77}), c.captured);
  }
  // A request id that would add a header of its own is refused unsent.
  size_t before = g.mb.requests().size();
  EXPECT_EQ(gateway.refund(RefundRequest{500, "ACME", "Zorin", 77, "op\r\nX-Evil: 1"}), RefundOutcome::Refused);
  EXPECT_EQ(g.mb.requests().size(), before);
  json requests = g.mb.requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0]["path"], "/v1/authorizations/cw-unit-77/refunds");
  EXPECT_EQ(requests[0]["headers"].value("Idempotency-Key", ""), "op-req-1");
  EXPECT_EQ(requests[0]["headers"].value("Authorization", ""), "Basic c2hvcDpwdw==");  // shop:pw
  json body = json::parse(requests[0]["body"].get<std::string>());
  EXPECT_EQ(body["request_id"], "op-req-1");
  EXPECT_EQ(body["amount_cents"], 500);
  EXPECT_EQ(requests[1]["path"], "/v1/authorizations/cw-unit-77/void");
  EXPECT_EQ(requests[2]["path"], "/v1/authorizations/cw-unit-77/capture");
}

// The operator's refund from the command line goes to the gateway the server
// charged through, under serve's identity, once per request id; without an
// identity to name the charge by it refuses before asking anything.
TEST(AuthdGateway, TheRefundCommandRefundsThroughTheGatewayOnce) {
  Gateway g;
  g.mb.gateway(json::array({by_card("4111111111111111", json::array({answer(201, "authorized")})),
                            stub("POST", "/v1/authorizations/", json::array({answer(200, "refunded")}))}));
  auto server = g.serve({"--processor-identity", "shop-7"});
  auto bought = buy(*server, order_with("4111111111111111"));
  ASSERT_EQ(bought.failure, "") << server->log();
  ASSERT_EQ(bought.result, kResultAuthorized);
  const std::string txn = std::to_string(bought.transaction);
  auto refund = [&](std::vector<std::string> more) {
    std::vector<std::string> a = {"transactions", "refund",      txn,     "--db",
                                  g.db,           "--amount",    "500",   "--request-id",
                                  "desk-1",       "--processor", g.url(), "--processor-credentials",
                                  g.credentials};
    a.insert(a.end(), more.begin(), more.end());
    return authd_command(a);
  };
  auto nameless = refund({});
  EXPECT_EQ(nameless.exit_code, 2) << nameless.err;
  EXPECT_NE(nameless.err.find("--processor-identity"), std::string::npos) << nameless.err;
  EXPECT_EQ(g.mb.count("POST", "/refunds"), 0u);

  auto first = refund({"--processor-identity", "shop-7"});
  EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
  auto again = refund({"--processor-identity", "shop-7"});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  // The second run finds the request done in the ledger: the gateway is
  // asked once.
  EXPECT_EQ(g.mb.count("POST", "/v1/authorizations/cw-shop-7-" + txn + "/refunds"), 1u);
  EXPECT_EQ(g.mb.count("POST", "/refunds"), 1u);
  auto listed = authd_command({"transactions", "refunds", txn, "--db", g.db});
  EXPECT_NE(listed.out.find("desk-1"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("500"), std::string::npos) << listed.out;
  EXPECT_EQ(refund({"--processor-identity", "shop-7", "--acquirer-statement", g.dir.file("s")}).exit_code, 2);
}

// Many clients buying while the server is SIGKILLed and restarted with a
// gateway that takes a moment over each charge: once the lost charges are
// settled, every charge the gateway received has exactly one request and a
// decided row (captured: the gateway charged it), and every client told 1
// has its captured row.
TEST(AuthdGateway, ChargesSurviveSigkillsAndAreNeverMadeTwice) {
  Gateway g;
  g.mb.gateway(json::array({stub("POST", "/v1/authorizations", json::array({answer(201, "authorized", 150)})),
                            stub("GET", "/v1/authorizations/", json::array({answer(200, "authorized")}))}));
  g.timeout = "1";
  auto server = g.serve({"--processor-connect-timeout", "1", "--max-per-address", "1000", "--request-rate", "1000000",
                         "--request-burst", "1000000"});
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::map<uint32_t, int32_t> told;
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] {
      while (!stop.load()) {
        auto r = buy(*server, TestOrder{});
        std::lock_guard<std::mutex> lock(mutex);
        if (r.transaction != 0) told[r.transaction] = r.result;
        if (r.transaction == 0) std::this_thread::sleep_for(5ms);
      }
    });
  }
  for (int kill = 0; kill < 3; ++kill) {
    std::this_thread::sleep_for(700ms);
    server->kill_hard();
    server->start();
  }
  std::this_thread::sleep_for(500ms);
  stop = true;
  for (auto& c : clients) c.join();
  // The lost charges are settled once no connection can be asking about
  // them (about 8 s with these limits).
  auto end = std::chrono::steady_clock::now() + 60s;
  while (!ledger_rows(g.db, {"--state", "pending"}).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(ledger_rows(g.db, {"--state", "pending"}).empty()) << server->log();
  std::map<std::string, int> posts;  // idempotency key -> requests
  for (auto& q : g.mb.requests())
    if (q["method"] == "POST") ++posts[q["headers"].value("Idempotency-Key", "")];
  ASSERT_GT(posts.size(), 10u);
  std::map<std::string, LedgerRow> rows;
  for (const LedgerRow& row : ledger_rows(g.db)) rows[row["transaction"]] = row;
  for (auto& [key, count] : posts) {
    EXPECT_EQ(count, 1) << key;
    std::string txn = key.substr(key.rfind('-') + 1);
    ASSERT_EQ(rows.count(txn), 1u) << key;
    EXPECT_EQ(rows[txn]["state"], "captured") << rows[txn];
  }
  for (auto& [txn, result] : told) {
    if (result != kResultAuthorized) continue;
    ASSERT_EQ(rows.count(std::to_string(txn)), 1u) << txn;
    EXPECT_EQ(rows[std::to_string(txn)]["state"], "captured");
  }
}
