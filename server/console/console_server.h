// Serves the console over HTTP on an address of its own, or on the metrics
// listener's (then /metrics and /healthz are answered here too), on one
// thread of its own: a slow page never holds up a purchase. One request
// per connection, its head and body bounded (http.h), read within 10 s; a
// few connections at a time, further ones are closed at once.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "console/console.h"

namespace authd::console {

class ConsoleServer {
 public:
  // Binds at once; throws std::system_error when the address is unusable.
  // With `metrics` set, /metrics and /healthz (answered by `healthy`) are
  // served beside the console's pages.
  ConsoleServer(Console& console, const asio::ip::tcp::endpoint& at, bool metrics,
                std::function<bool(std::string&)> healthy);
  ~ConsoleServer();
  void start();
  void stop();
  uint16_t port() const;

  static constexpr int kMaxOpen = 16;

 private:
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> answer(asio::ip::tcp::socket socket);

  Console& console_;
  asio::io_context ioc_{1};
  asio::ip::tcp::acceptor acceptor_;
  bool metrics_;
  std::function<bool(std::string&)> healthy_;
  std::atomic<int> open_{0};
  std::thread thread_;
};

}  // namespace authd::console
