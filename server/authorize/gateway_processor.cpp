/*
 * Carries charges, captures, voids and refunds to a card gateway as JSON over HTTP. The
 * constructor checks the configuration and turns the credentials into one Authorization header,
 * which exchange() sends with each request. A charge is named by a key made from the configured
 * identity and the transaction number, so a repeated request, a status query or a later void
 * reaches the same charge. authorize() posts the charge and, while the outcome is open, asks for
 * its state until the settle time is over.
 */
#include "authorize/gateway_processor.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "crypto/secure_memory.h"
#include "observe/log.h"

namespace authd {
namespace {

using json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// An answer larger than this is no answer of the contract's.
constexpr size_t kMaxReplyBytes = 64 * 1024;

// If the initialisation throws, the flag stays unset and the next constructor call tries again.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("cannot initialise libcurl");
  });
}

struct Url {
  CURLU* h = curl_url();
  ~Url() { curl_url_cleanup(h); }
  // libcurl allocates the text, so it is copied and released here. A part the URL lacks is
  // reported as an error and becomes an empty string, which is what check_gateway_url() tests for.
  std::string part(CURLUPart which) const {
    char* out = nullptr;
    if (curl_url_get(h, which, &out, 0) != CURLUE_OK || !out) return {};
    std::string s(out);
    curl_free(out);
    return s;
  }
};

bool loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  std::string h = host;
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, h.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// libcurl's write callback. Returning less than it was given makes the transfer fail, so
// exchange() reports no answer instead of a body cut short.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t n = size * count;
  if (body->size() + n > kMaxReplyBytes) return 0;  // ends the transfer: undecided
  body->append(data, n);
  return n;
}

// The word of a JSON answer's "status"; empty when the body is not JSON or
// has none.
std::string status_word(const std::string& body) {
  // The false argument turns parse exceptions off; bad JSON gives a discarded value instead.
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {};
  auto it = doc.find("status");
  if (it == doc.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A charge's state by the contract's words; Undecided for any other.
ProcessorOutcome outcome_of_word(const std::string& word) {
  // A refunded charge still counts as approved, since the authorization itself succeeded. A voided
  // one maps to Unreachable because nothing remains charged under it.
  if (word == "authorized" || word == "captured" || word == "refunded") return ProcessorOutcome::Approved;
  if (word == "declined") return ProcessorOutcome::Declined;
  if (word == "unreachable" || word == "voided") return ProcessorOutcome::Unreachable;
  if (word == "unavailable") return ProcessorOutcome::ProductUnavailable;
  return ProcessorOutcome::Undecided;
}

// The result includes its surrounding quotes, so the callers add none.
std::string json_string(std::string_view s) { return json(std::string(s)).dump(); }

}  // namespace

struct GatewayProcessor::Reply {
  bool answered = false;  // an HTTP status came back, with a whole body
  long code = 0;
  std::string body;
  std::string error;  // why not, for the log (libcurl's words; no request data)
  std::string word() const { return answered ? status_word(body) : std::string(); }
};

void check_gateway_url(const std::string& url) {
  Url u;
  if (curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    throw std::invalid_argument("--processor: not a URL");
  std::string scheme = u.part(CURLUPART_SCHEME);
  std::string host = u.part(CURLUPART_HOST);
  if (!u.part(CURLUPART_USER).empty() || !u.part(CURLUPART_PASSWORD).empty())
    throw std::invalid_argument("--processor: credentials belong in --processor-credentials FILE, not in the URL");
  // Request paths are appended to the URL as text, so after a query or fragment they would become
  // part of it.
  if (!u.part(CURLUPART_QUERY).empty() || !u.part(CURLUPART_FRAGMENT).empty())
    throw std::invalid_argument("--processor: the URL may not have a query or fragment");
  if (scheme == "https") return;
  if (scheme == "http" && loopback_host(host)) return;
  if (scheme == "http")
    throw std::invalid_argument("--processor: http only to a loopback address (127.0.0.0/8, ::1); use https");
  throw std::invalid_argument("--processor: the URL must be https");
}

// The identity goes unescaped into request paths and a header through idempotency_key(), so only
// characters that need no escaping in either are accepted.
void check_gateway_identity(const std::string& identity) {
  bool ok = !identity.empty() && identity.size() <= 64;
  for (char c : identity)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-');
  if (!ok) throw std::invalid_argument("--processor-identity: 1 to 64 letters, digits, '.', '_' or '-'");
}

GatewayProcessor::GatewayProcessor(GatewayConfig config) : config_(std::move(config)) {
  check_gateway_url(config_.url);
  check_gateway_identity(config_.identity);
  init_curl_once();
  while (!config_.url.empty() && config_.url.back() == '/') config_.url.pop_back();
  std::string cred = config_.credentials;
  while (!cred.empty() && (cred.back() == '\n' || cred.back() == '\r' || cred.back() == ' ')) cred.pop_back();
  // Only the end was trimmed, so a line break found now lies inside the value and would split the
  // header.
  if (cred.empty() || cred.find_first_of("\r\n") != std::string::npos)
    throw std::invalid_argument("--processor-credentials: the file must hold one line, a token or USER:PASSWORD");
  // The prefix is tested before the colon, so a token given with "Bearer " may itself contain a
  // colon.
  if (cred.rfind("Bearer ", 0) == 0) {
    auth_header_ = "Authorization: " + cred;
  } else if (cred.find(':') != std::string::npos) {
    // Basic: base64 of USER:PASSWORD.
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    for (size_t i = 0; i < cred.size(); i += 3) {
      // Three bytes form 24 bits, written as four digits of six bits: "a:b" gives YTpi. A short
      // last group is padded, so "a:bc" gives YTpiYw==. The uint8_t casts keep a byte above 0x7f
      // from being sign-extended over its neighbours.
      uint32_t n = uint32_t(uint8_t(cred[i])) << 16;
      if (i + 1 < cred.size()) n |= uint32_t(uint8_t(cred[i + 1])) << 8;
      if (i + 2 < cred.size()) n |= uint8_t(cred[i + 2]);
      b64 += kDigits[(n >> 18) & 63];
      b64 += kDigits[(n >> 12) & 63];
      b64 += i + 1 < cred.size() ? kDigits[(n >> 6) & 63] : '=';
      b64 += i + 2 < cred.size() ? kDigits[n & 63] : '=';
    }
    auth_header_ = "Authorization: Basic " + b64;
    wipe_string(b64);
  } else {
    auth_header_ = "Authorization: Bearer " + cred;
  }
  wipe_string(cred);
  // From here on the credentials remain only in auth_header_, which the destructor wipes.
  wipe_string(config_.credentials);
}

GatewayProcessor::~GatewayProcessor() { wipe_string(auth_header_); }

std::string GatewayProcessor::describe() const { return "gateway " + config_.url; }

// Identity "eu1" and transaction 42 give "cw-eu1-42". The key must come out the same after a
// restart, because settle_lost(), capture(), reverse() and refund() rebuild it to find the charge;
// a changed identity would lose sight of earlier ones.
std::string GatewayProcessor::idempotency_key(uint32_t transaction) const {
  return "cw-" + config_.identity + "-" + std::to_string(transaction);
}

// Makes one request and never retries; repeating is up to the caller. A null body means none is
// sent, and an empty key leaves out the Idempotency-Key header.
GatewayProcessor::Reply GatewayProcessor::exchange(const char* method, const std::string& path, const std::string* body,
                                                   const std::string& key) const {
  Reply reply;
  CURL* curl = curl_easy_init();
  if (!curl) {
    reply.error = "cannot make a libcurl handle";
    return reply;
  }
  std::string url = config_.url + path;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, auth_header_.c_str());
  headers = curl_slist_append(headers, "Accept: application/json");
  if (body) headers = curl_slist_append(headers, "Content-Type: application/json");
  std::string key_header = "Idempotency-Key: " + key;
  if (!key.empty()) headers = curl_slist_append(headers, key_header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  // A redirect comes back as its own 3xx code, so the credentials and card data are not sent on to
  // another address.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Without this libcurl may use signals for its timeouts, which does not suit a process with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The gateway is reached directly: a proxy from the environment would
  // see every request.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!config_.ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, config_.ca_file.c_str());
    // Clearing the default directory leaves the configured file as the only source of trusted
    // authorities.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  if (!config_.cert_file.empty()) curl_easy_setopt(curl, CURLOPT_SSLCERT, config_.cert_file.c_str());
  if (!config_.cert_key_file.empty()) curl_easy_setopt(curl, CURLOPT_SSLKEY, config_.cert_key_file.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(config_.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(config_.request_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  if (body) {
    // libcurl does not copy this buffer, so the body must stay unchanged until the transfer
    // returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body->size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  CURLcode rc = curl_easy_perform(curl);
  // Success here means only that a whole HTTP answer arrived. A 500 is answered too, so callers
  // must look at the code as well.
  if (rc == CURLE_OK) {
    reply.answered = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.code);
  } else {
    reply.error = curl_easy_strerror(rc);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (!reply.answered || reply.code >= 300) {
    LogLine(LogLevel::Warn, "processor_error")
        .text("msg", reply.answered ? "the card processor answered with an error" : "the card processor did not answer")
        .text("request", std::string(method) + " " + path)
        .field("http_status", reply.code)
        .text("error", reply.answered ? "" : reply.error);
  }
  return reply;
}

// Only a 404 sets not_found, which lets authorize() send the charge again. Other failures leave it
// false, as the charge may exist.
ProcessorOutcome GatewayProcessor::status(const std::string& key, bool& not_found) const {
  not_found = false;
  Reply r = exchange("GET", "/authorizations/" + key, nullptr, "");
  if (r.answered && r.code == 404) {
    not_found = true;
    return ProcessorOutcome::Undecided;
  }
  if (!r.answered || r.code != 200) return ProcessorOutcome::Undecided;
  return outcome_of_word(r.word());
}

ProcessorOutcome GatewayProcessor::authorize(const ChargeRequest& c) {
  const std::string key = idempotency_key(c.transaction);
  // Built by hand, in room reserved up front, so that the card number is
  // in this one buffer only and is wiped with it.
  std::string name = json_string(c.holder_name), address = json_string(c.holder_address);
  std::string body;
  body.reserve(512 + name.size() + address.size() + c.vendor.size() * 6 + c.product.size() * 6);
  body += "{\"idempotency_key\":" + json_string(key) + ",\"transaction\":" + std::to_string(c.transaction) +
          ",\"amount_cents\":" + std::to_string(c.amount_cents) +
          ",\"currency\":\"USD\",\"capture\":" + (c.capture ? "true" : "false") + ",\"card\":{\"number\":\"";
  body += c.card_digits;  // digits only: nothing to escape
  body += "\",\"expiry_month\":" + std::to_string(c.expiry.month) +
          ",\"expiry_year\":" + std::to_string(c.expiry.year) + ",\"holder_name\":";
  body += name;
  body += ",\"holder_address\":";
  body += address;
  body += "},\"descriptor\":{\"vendor\":" + json_string(c.vendor) + ",\"product\":" + json_string(c.product) + "}}";
  wipe_string(name);
  wipe_string(address);

  // Decided: an answer in the contract's words, or a refusal that charged
  // nothing. Anything else leaves it to the status query.
  auto decide = [](const Reply& r) {
    if (!r.answered) return ProcessorOutcome::Undecided;
    if (r.code == 200 || r.code == 201) return outcome_of_word(r.word());
    // A 400 is final and gives Unreachable. 408, 409 and 429 do not settle what became of the
    // charge, so like a 500 they lead to the status query.
    if (r.code >= 400 && r.code < 500 && r.code != 409 && r.code != 408 && r.code != 429)
      return ProcessorOutcome::Unreachable;
    return ProcessorOutcome::Undecided;
  };
  // Counted from before the first request, so a slow POST uses up part of the settle time.
  const auto deadline = SteadyClock::now() + config_.settle_time;
  ProcessorOutcome outcome = decide(exchange("POST", "/authorizations", &body, key));
  auto pause = config_.first_pause;
  while (outcome == ProcessorOutcome::Undecided) {
    bool not_found = false;
    // The first query follows the POST without a pause, and it is made even when the POST alone
    // outlasted the deadline.
    outcome = status(key, not_found);
    // Never arrived: the same request again, under the same key, charges
    // at most once.
    if (outcome == ProcessorOutcome::Undecided && not_found)
      outcome = decide(exchange("POST", "/authorizations", &body, key));
    if (outcome != ProcessorOutcome::Undecided) break;
    auto now = SteadyClock::now();
    if (now >= deadline) break;
    // The pause doubles each round up to longest_pause, and the last one is cut to the time left:
    // with 3 seconds to go, a pause of 4 lasts 3.
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, config_.longest_pause);
  }
  wipe_string(body);
  return outcome;
}

// Finds out what became of a charge whose answer was lost, with no card data left to send it
// again. A state the gateway knows is returned as it is. If it has no such charge, a void is sent,
// and only a confirmed void gives Unreachable; otherwise the charge stays Undecided. Vendor and
// product can be empty because reverse() does not send them.
ProcessorOutcome GatewayProcessor::settle_lost(uint32_t transaction, int64_t amount_cents) {
  bool not_found = false;
  ProcessorOutcome o = status(idempotency_key(transaction), not_found);
  if (o != ProcessorOutcome::Undecided || !not_found) return o;
  return reverse(ReversalRequest{amount_cents, "", "", transaction}) == ReversalOutcome::Reversed
             ? ProcessorOutcome::Unreachable
             : ProcessorOutcome::Undecided;
}

std::chrono::seconds GatewayProcessor::longest_authorize() const {
  // The settle time, plus the last requests that may start just before it ends.
  auto longest = config_.settle_time + 2 * (config_.connect_timeout + config_.request_timeout);
  // The cast drops fractions of a second, and the added second makes up for that. With 30 seconds
  // to settle, 5 to connect and 20 per request, the result is 30 + 2 * 25 + 1 = 81.
  return std::chrono::duration_cast<std::chrono::seconds>(longest) + std::chrono::seconds(1);
}

bool GatewayProcessor::capture(const CaptureRequest& c) {
  const std::string key = idempotency_key(c.transaction);
  std::string body =
      "{\"idempotency_key\":" + json_string(key) + ",\"amount_cents\":" + std::to_string(c.amount_cents) + "}";
  // Twice at most: the client is waiting for its confirmation.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Both attempts carry the same key and body. False means no confirmation came, not that
    // nothing was captured: the answer may have been lost.
    Reply r = exchange("POST", "/authorizations/" + key + "/capture", &body, key);
    if (r.answered && r.code == 200 && r.word() == "captured") return true;
  }
  return false;
}

// Sends one request. Whatever is not a 200 with "voided" counts as Unreachable, so the caller can
// ask again later, and the same row then produces the same key and body.
ReversalOutcome GatewayProcessor::reverse(const ReversalRequest& v) {
  const std::string key = idempotency_key(v.transaction);
  std::string body =
      "{\"idempotency_key\":" + json_string(key) + ",\"amount_cents\":" + std::to_string(v.amount_cents) + "}";
  Reply r = exchange("POST", "/authorizations/" + key + "/void", &body, key);
  return r.answered && r.code == 200 && r.word() == "voided" ? ReversalOutcome::Reversed : ReversalOutcome::Unreachable;
}

RefundOutcome GatewayProcessor::refund(const RefundRequest& f) {
  const std::string key = idempotency_key(f.transaction);
  std::string id(f.request_id);
  // It goes into a header: anything but visible ASCII could add headers of
  // its own.
  bool printable = !id.empty() && id.size() <= 255;
  // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above 0x7f.
  for (char ch : id) printable = printable && ch > ' ' && ch < 0x7f;
  if (!printable) {
    LogLine(LogLevel::Warn, "refund_refused")
        .text("msg", "the refund's request id must be 1 to 255 visible ASCII characters")
        .field("txn", f.transaction);
    return RefundOutcome::Refused;
  }
  std::string body = "{\"request_id\":" + json_string(id) + ",\"amount_cents\":" + std::to_string(f.amount_cents) + "}";
  // The path names the charge, but the idempotency key is the request id. Two partial refunds of
  // one charge therefore stay separate requests, while a repeated id names the same one.
  Reply r = exchange("POST", "/authorizations/" + key + "/refunds", &body, id);
  if (!r.answered) return RefundOutcome::Unreachable;
  if (r.code == 200 && r.word() == "refunded") return RefundOutcome::Refunded;
  // The order of tests matters: a 200 with another word falls through to Unreachable, as do 408,
  // 409 and 429, because none of them shows that the refund was refused.
  if (r.code >= 400 && r.code < 500 && r.code != 408 && r.code != 409 && r.code != 429) return RefundOutcome::Refused;
  return RefundOutcome::Unreachable;
}

}  // namespace authd
