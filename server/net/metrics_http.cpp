/*
 * Answers small HTTP requests for metrics and health, one request per connection. The constructor
 * binds the port, start() runs the accept loop on a strand, and each accepted socket goes to
 * answer(), which reads the request head, hands it to metrics_response() and writes the returned
 * text. The health callback is called anew for a /healthz or /metrics request. Reading and writing
 * each have their own time limit, and the socket is closed at the end.
 */
#include "net/metrics_http.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "net/accept_bounded.h"
#include "observe/log.h"
#include "observe/metrics.h"

namespace authd {
namespace {

using asio::ip::tcp;
using asio::use_awaitable;
using namespace asio::experimental::awaitable_operators;

constexpr size_t kMaxHead = 4096;
constexpr int kMaxOpen = 8;
constexpr auto kRequestTime = std::chrono::seconds(5);

std::string reply(const char* status, const char* type, const std::string& body, bool with_body) {
  std::string r = std::string("HTTP/1.0 ") + status + "\r\nContent-Type: " + type +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  // For HEAD the body is left out, but Content-Length still gives the size a GET would have had.
  return with_body ? r + body : r;
}

}  // namespace

std::string metrics_response(const std::string& head, const std::function<bool(std::string&)>& healthy) {
  size_t eol = head.find("\r\n");
  std::string first = head.substr(0, eol == std::string::npos ? head.size() : eol);
  size_t sp1 = first.find(' ');
  // Without a first space, sp1 + 1 would wrap to 0, so the second search is skipped.
  size_t sp2 = sp1 == std::string::npos ? std::string::npos : first.find(' ', sp1 + 1);
  if (sp2 == std::string::npos || first.compare(sp2 + 1, 5, "HTTP/") != 0)
    return reply("400 Bad Request", "text/plain", "bad request\n", true);
  std::string method = first.substr(0, sp1), path = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // The query is dropped: "GET /metrics?x=1 HTTP/1.1" has spaces at 3 and 16, giving the 12
  // characters "/metrics?x=1", then "/metrics".
  path = path.substr(0, path.find('?'));
  bool with_body = method != "HEAD";
  if (method != "GET" && method != "HEAD")
    return reply("405 Method Not Allowed", "text/plain", "only GET and HEAD\n", true);
  if (path == "/metrics") {
    // What /healthz would answer, so that an alert needs no second probe.
    std::string why;
    std::string body = metrics().prometheus() +
                       "# HELP cartwell_authd_healthy 1 when the keys are loaded and the store takes a write now "
                       "(as /healthz).\n# TYPE cartwell_authd_healthy gauge\ncartwell_authd_healthy " +
                       (healthy(why) ? "1" : "0") + "\n";
    return reply("200 OK", "text/plain; version=0.0.4", body, with_body);
  }
  if (path == "/healthz") {
    std::string why;
    if (healthy(why)) return reply("200 OK", "text/plain", "ok\n", with_body);
    return reply("503 Service Unavailable", "text/plain", why + "\n", with_body);
  }
  return reply("404 Not Found", "text/plain", "not found\n", with_body);
}

MetricsEndpoint::MetricsEndpoint(asio::io_context& ioc, const tcp::endpoint& at,
                                 std::function<bool(std::string&)> healthy)
    : ioc_(ioc), strand_(asio::make_strand(ioc)), acceptor_(strand_), healthy_(std::move(healthy)) {
  // These calls throw on failure, so a port already taken shows at construction, before start().
  acceptor_.open(at.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(at);
  acceptor_.listen(64);
}

void MetricsEndpoint::start() { asio::co_spawn(strand_, accept_loop(), asio::detached); }

void MetricsEndpoint::close() {
  // Posted because accept_loop() uses the acceptor on this strand; the object must live until the
  // handler has run.
  asio::post(strand_, [this] {
    asio::error_code ec;
    acceptor_.close(ec);
  });
}

asio::awaitable<void> MetricsEndpoint::accept_loop() {
  return accept_bounded(acceptor_, ioc_, open_, kMaxOpen,
                        [this](tcp::socket socket) { return answer(std::move(socket)); });
}

asio::awaitable<void> MetricsEndpoint::answer(tcp::socket socket) {
  std::string head;
  auto read_head = [&]() -> asio::awaitable<bool> {
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
      if (head.size() >= kMaxHead) co_return false;
      // The check above keeps this size from being zero, and head never grows past kMaxHead.
      size_t n = co_await socket.async_read_some(asio::buffer(buf, std::min(sizeof buf, kMaxHead - head.size())),
                                                 use_awaitable);
      head.append(buf, n);
    }
    co_return true;
  };
  asio::steady_timer limit(socket.get_executor());
  limit.expires_after(kRequestTime);
  try {
    // Whichever finishes first cancels the other: index 0 is the read, index 1 the timer. A
    // timeout or an overlong head gets the bare 400.
    auto done = co_await (read_head() || limit.async_wait(use_awaitable));
    std::string response = done.index() == 0 && std::get<0>(done)
                               ? metrics_response(head, healthy_)
                               : std::string("HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // Restarts the limit, so a slow read takes nothing from the time to write.
    limit.expires_after(kRequestTime);
    co_await (asio::async_write(socket, asio::buffer(response), use_awaitable) || limit.async_wait(use_awaitable));
  } catch (const std::exception&) {
    // The client went away: nothing to answer.
  }
  // Errors are ignored here, since the client may have disconnected already.
  asio::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

}  // namespace authd
