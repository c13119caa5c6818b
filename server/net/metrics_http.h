// The metrics endpoint: a small HTTP/1.0 responder for Prometheus and for
// health probes. GET /metrics answers the counters in the Prometheus text
// format, GET /healthz 200 "ok" or 503 with the reason. One request per
// connection, at most 4 KiB of it, read within 5 s; a few connections at a
// time, further ones are closed at once.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <functional>
#include <string>

namespace authd {

class MetricsEndpoint {
 public:
  // Binds at once; throws std::system_error when the address is unusable.
  MetricsEndpoint(asio::io_context& ioc, const asio::ip::tcp::endpoint& at,
                  std::function<bool(std::string&)> healthy);
  void start();
  void close();  // from any thread

 private:
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> answer(asio::ip::tcp::socket socket);

  asio::io_context& ioc_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::ip::tcp::acceptor acceptor_;
  std::function<bool(std::string&)> healthy_;
  std::atomic<int> open_{0};
};

// The answer to one request's head ("GET /metrics HTTP/1.0\r\n..."), status
// line, headers and body, for the endpoint and its tests.
std::string metrics_response(const std::string& head, const std::function<bool(std::string&)>& healthy);

}  // namespace authd
