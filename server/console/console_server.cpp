/*
 * Serves a Console over HTTP from a thread of its own. The constructor binds and listens, so an
 * address in use throws there; start() then launches the accept loop and the thread, and stop()
 * ends them. Each connection carries one request and one response and is then closed.
 */
#include "console/console_server.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <ctime>

#include "net/accept_bounded.h"
#include "net/metrics_http.h"
#include "observe/log.h"

namespace authd::console {
namespace {

using asio::use_awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto kRequestTime = std::chrono::seconds(10);

std::string plain(int status, const char* text) { return serialize(text_response(status, text), true); }

}  // namespace

ConsoleServer::ConsoleServer(Console& console, const tcp::endpoint& at, bool metrics,
                             std::function<bool(std::string&)> healthy)
    : console_(console), acceptor_(ioc_), metrics_(metrics), healthy_(std::move(healthy)) {
  acceptor_.open(at.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(at);
  acceptor_.listen(64);
}

ConsoleServer::~ConsoleServer() { stop(); }

// Asks the socket and not the settings, so binding to port 0 reports the port the system chose.
uint16_t ConsoleServer::port() const { return acceptor_.local_endpoint().port(); }

void ConsoleServer::start() {
  asio::co_spawn(ioc_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { ioc_.run(); });
}

void ConsoleServer::stop() {
  // The destructor calls stop() again after an explicit one; the second call finds no thread to
  // join and returns. It must not run on the server's own thread, which cannot join itself.
  if (!thread_.joinable()) return;
  asio::post(ioc_, [this] {
    asio::error_code ec;
    acceptor_.close(ec);
  });
  ioc_.stop();
  thread_.join();
}

asio::awaitable<void> ConsoleServer::accept_loop() {
  return accept_bounded(acceptor_, ioc_, open_, kMaxOpen,
                        [this](tcp::socket socket) { return answer(std::move(socket)); });
}

asio::awaitable<void> ConsoleServer::answer(tcp::socket socket) {
  RequestReader reader;
  RequestReader::State state = RequestReader::State::More;
  auto read_request = [&]() -> asio::awaitable<void> {
    char buf[4096];
    while (state == RequestReader::State::More) {
      size_t n = co_await socket.async_read_some(asio::buffer(buf), use_awaitable);
      state = reader.feed(std::string_view(buf, n));
    }
  };
  asio::steady_timer limit(socket.get_executor());
  limit.expires_after(kRequestTime);
  try {
    // Whichever finishes first cancels the other, and index 1 means the timer won. The limit
    // covers the whole request, not each read, so a client sending a byte a second is cut off
    // after ten seconds.
    auto done = co_await (read_request() || limit.async_wait(use_awaitable));
    std::string response;
    if (done.index() == 1) {
      response = plain(408, "request not received in time");
    } else if (state == RequestReader::State::TooLarge) {
      response = plain(413, "request too large");
    } else if (state != RequestReader::State::Done) {
      response = plain(400, "bad request");
    } else {
      const HttpRequest& r = reader.request();
      // These two paths are answered before the Console sees the request, so they need no token.
      // With metrics off they go through handle() like any other path.
      if (metrics_ && (r.path == "/metrics" || r.path == "/healthz")) {
        response = metrics_response(r.method + " " + r.path + " HTTP/1.0\r\n\r\n", healthy_);
      } else {
        HttpResponse out = console_.handle(r, static_cast<int64_t>(std::time(nullptr)));
        response = serialize(out, r.method != "HEAD");
      }
    }
    // Writing gets a fresh limit, so a client that does not read its answer cannot hold the
    // connection open.
    limit.expires_after(kRequestTime);
    co_await (asio::async_write(socket, asio::buffer(response), use_awaitable) || limit.async_wait(use_awaitable));
  } catch (const std::exception& e) {
    // The client went away, or the page failed: nothing more to answer.
    LogLine(LogLevel::Debug, "console_request").text("error", e.what());
  }
  asio::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

}  // namespace authd::console
