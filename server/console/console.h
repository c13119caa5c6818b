// The operator's web console: the overview, the transactions, one
// transaction with its refunds, a vendor's statement, and (when enabled)
// the refund of a transaction. Console::handle answers one parsed request;
// console_server.h serves it over HTTP.
//
// Access: the token from a file only its owner reads, sent as
// "Authorization: Bearer TOKEN", or given once to the sign-in form, which
// sets a session cookie (HttpOnly, SameSite=Strict; a random session id,
// never the token). Every form that changes anything carries the session's
// CSRF token.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/http.h"
#include "console/pages.h"
#include "store/open_store.h"

namespace authd {
class CardProcessor;
}

namespace authd::console {

// The token file: a regular file of at most 4 KiB that neither group nor
// others may read (or root's, read-only for one group of its own, as the
// key files may be), its first line (at least 16 characters) the token.
// Throws std::runtime_error saying what is wrong.
std::string read_token_file(const std::string& path);

struct ConsoleSettings {
  std::string token;
  bool refunds = false;  // the refund form (--console-refunds)
  std::string version;
  std::vector<std::pair<std::string, std::string>> key_fingerprints;
  std::function<bool(std::string&)> healthy;  // /healthz's answer
  // The receipt of a transaction (its bytes); none: no receipt.
  std::function<std::optional<std::string>(uint32_t)> receipt_of;
};

class Console {
 public:
  // `processor` is asked for refunds (when settings.refunds).
  Console(ConsoleSettings settings, ServerStore& store, CardProcessor& processor);
  HttpResponse handle(const HttpRequest& request, int64_t now);

  static constexpr size_t kMaxSessions = 64;
  static constexpr int64_t kSessionSeconds = 8 * 3600;
  static constexpr size_t kListed = 200;  // rows the transactions page shows at most

 private:
  struct Caller {
    std::string name;  // for the refund's record: "console:NAME"
    std::string csrf;
  };
  struct Session {
    std::string csrf;
    std::string name;
    int64_t expires = 0;
  };
  std::optional<Caller> caller(const HttpRequest& r, int64_t now);
  HttpResponse login(const HttpRequest& r, int64_t now);
  HttpResponse overview(int64_t now, const Caller& who);
  HttpResponse logout(const HttpRequest& r, const Caller& who);
  HttpResponse transactions(const HttpRequest& r);
  HttpResponse transaction(uint32_t txn, const Caller& who, const std::string& notice, bool is_error);
  HttpResponse refund(uint32_t txn, const HttpRequest& r, const Caller& who);
  HttpResponse statement(const HttpRequest& r, bool csv);
  bool same_origin(const HttpRequest& r) const;

  ConsoleSettings settings_;
  ServerStore& store_;
  CardProcessor& processor_;
  std::string bearer_csrf_;
  std::mutex mutex_;
  std::map<std::string, Session> sessions_;  // by the SHA-256 of the session id
};

}  // namespace authd::console
