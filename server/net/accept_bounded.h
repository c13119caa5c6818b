// The accept loop of the small HTTP listeners (metrics, console): accepts
// until the acceptor is closed; a failed accept waits 20 ms (a full file
// table must not spin), a connection beyond `max_open` open ones is closed
// at once, and every other runs `answer(socket)` on a strand of its own,
// counted in `open` until it ends.
#pragma once

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <atomic>
#include <chrono>

namespace authd {

template <typename Answer>
asio::awaitable<void> accept_bounded(asio::ip::tcp::acceptor& acceptor, asio::io_context& ioc, std::atomic<int>& open,
                                     int max_open, Answer answer) {
  using asio::use_awaitable;
  asio::steady_timer wait(ioc);
  while (acceptor.is_open()) {
    auto [ec, socket] =
        co_await acceptor.async_accept(asio::make_strand(ioc), asio::experimental::as_tuple(use_awaitable));
    if (!acceptor.is_open()) co_return;
    if (ec) {
      wait.expires_after(std::chrono::milliseconds(20));
      co_await wait.async_wait(asio::experimental::as_tuple(use_awaitable));
      continue;
    }
    if (open.load() >= max_open) {
      asio::error_code ignored;
      socket.close(ignored);
      continue;
    }
    ++open;
    auto ex = socket.get_executor();
    asio::co_spawn(ex, answer(std::move(socket)), [&open](std::exception_ptr) { --open; });
  }
}

}  // namespace authd
