#include "net/server.h"

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include "net/connection.h"
#include "net/metrics_http.h"
#include "observe/log.h"

#include <asio/experimental/as_tuple.hpp>

namespace authd {

using asio::ip::tcp;
using asio::use_awaitable;

struct Server::Impl {
  Impl(const ServerConfig& config, const ServerKeys& server_keys, CatalogStore& catalog, LedgerStore& ledger,
       CardProcessor& processor)
      : keys(server_keys),
        ctx{config, catalog, ledger, Authorizer(processor), TransactionNumbers(ledger), this->keys.op, {}, {}},
        ioc(static_cast<int>(thread_count(config))),
        accept_strand(asio::make_strand(ioc)),
        acceptor(accept_strand),
        slot_freed(accept_strand, asio::steady_timer::time_point::max()),
        signals(ioc),
        hangups(ioc) {
    ctx.op2 = this->keys.op2 ? &*this->keys.op2 : nullptr;
    ctx.key = std::make_shared<const ServingKey>(this->keys.op, ctx.op2, this->keys.enc);
    voids = std::make_unique<VoidQueue>(ledger, ctx.authorizer, config.ack_timeout);
    ctx.voids = voids.get();
  }

  // Re-armed after each SIGHUP; ends when the server stops.
  void wait_for_hangup() {
    hangups.async_wait([this](const asio::error_code& ec, int) {
      if (ec) return;
      // Reading and checking a key takes a while: off the pool, so that
      // connections go on meanwhile even on a single thread.
      if (hangup_handler) asio::post(side, hangup_handler);
      wait_for_hangup();
    });
  }

  static unsigned thread_count(const ServerConfig& c) {
    return c.threads ? c.threads : std::max(1u, std::thread::hardware_concurrency());
  }

  bool take_slot() {
    size_t current = ctx.active.load();
    while (current < ctx.config.max_connections)
      if (ctx.active.compare_exchange_weak(current, current + 1)) return true;
    return false;
  }

  // Gives a slot back and wakes one accept loop that waits for it. The wake
  // is posted after the count dropped, so a loop that missed the new count
  // is woken by it.
  void release_slot() {
    --ctx.active;
    asio::post(accept_strand, [this] { slot_freed.cancel_one(); });
  }

  asio::awaitable<void> accept_loop() {
    asio::steady_timer wait(ioc);
    for (;;) {
      // Each loop holds a slot while it waits to accept, so all loops
      // together never exceed the limit; beyond it new clients wait in the
      // listen queue and the loop sleeps until a connection ends.
      while (!take_slot()) {
        if (!acceptor.is_open()) co_return;
        co_await slot_freed.async_wait(asio::experimental::as_tuple(use_awaitable));
      }
      // The peer's address comes with the accept itself: no getpeername later.
      tcp::endpoint peer;
      auto [ec, socket] =
          co_await acceptor.async_accept(asio::make_strand(ioc), peer, asio::experimental::as_tuple(use_awaitable));
      if (!acceptor.is_open() || ec) release_slot();
      if (!acceptor.is_open()) co_return;
      if (ec) {
        // Out of descriptors, say: back off instead of spinning.
        wait.expires_after(std::chrono::milliseconds(20));
        co_await wait.async_wait(use_awaitable);
        continue;
      }
      asio::error_code ignored;
      if (!ctx.per_address.open(AddressKey(peer.address()))) {
        // Its address holds all the connections it may: closed at once, so
        // one client cannot take every slot.
        socket.close(ignored);
        release_slot();
        continue;
      }
      set_no_delay(socket);
      auto ex = socket.get_executor();
      asio::co_spawn(ex, serve_connection(std::move(socket), peer, ctx), [this, key = AddressKey(peer.address())](std::exception_ptr) {
        ctx.per_address.close(key);
        release_slot();
      });
    }
  }

  // Every exchange is a few small messages each waiting for the other
  // side, so Nagle's delay is off. Linux gives an accepted socket the
  // listening socket's setting: the first connection shows whether it came
  // through, and only if not is it set on each one, a system call apiece.
  template <typename Socket>
  void set_no_delay(Socket& socket) {
    asio::error_code ec;
    int known = no_delay_inherited.load(std::memory_order_relaxed);
    if (known < 0) {
      tcp::no_delay option;
      socket.get_option(option, ec);
      known = !ec && option.value() ? 1 : 0;
      no_delay_inherited.store(known, std::memory_order_relaxed);
    }
    if (known == 0) socket.set_option(tcp::no_delay(true), ec);
  }

  // Stops accepting, gives open transactions a moment to finish, then stops.
  // Runs on the accept strand, like every other use of the acceptor.
  asio::awaitable<void> wind_down() {
    asio::error_code ec;
    acceptor.close(ec);
    if (metrics_endpoint) metrics_endpoint->close();
    slot_freed.cancel();  // loops waiting for a slot see the acceptor closed
    asio::steady_timer wait(ioc);
    for (int i = 0; i < 500 && ctx.active.load() > 0; ++i) {
      wait.expires_after(std::chrono::milliseconds(10));
      co_await wait.async_wait(use_awaitable);
    }
    LogLine(LogLevel::Notice, "shutdown").text("msg", "stopping").field("open_connections", static_cast<int64_t>(ctx.active.load()));
    ioc.stop();
  }

  ServerKeys keys;
  ServerContext ctx;  // outlives the io_context and the coroutine frames it holds
  asio::io_context ioc;
  // The accept loops run on all threads of the pool but share one acceptor,
  // which is not safe for concurrent use: they, and the close that ends
  // them, take turns on this strand.
  asio::strand<asio::io_context::executor_type> accept_strand;
  tcp::acceptor acceptor;
  // Never expires: accept loops wait on it for a free slot, and a
  // connection that ends cancels one wait.
  asio::steady_timer slot_freed;
  asio::signal_set signals;
  asio::signal_set hangups;
  std::function<void()> hangup_handler;
  asio::thread_pool side{1};  // runs the hangup handler, one at a time
  std::unique_ptr<MetricsEndpoint> metrics_endpoint;
  std::atomic<int> no_delay_inherited{-1};  // -1 until the first connection tells
  // Last, so that it stops first: it uses the authorizer and the ledger.
  std::unique_ptr<VoidQueue> voids;
};

Server::Server(const ServerConfig& config, const ServerKeys& keys, CatalogStore& catalog,
               LedgerStore& ledger, CardProcessor& processor)
    : impl_(std::make_unique<Impl>(config, keys, catalog, ledger, processor)) {}

Server::~Server() {
  impl_->side.join();  // a reload under way finishes before what it uses goes
  // Entries still queued in the store would post into a destroyed context.
  while (impl_->ctx.outstanding.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

size_t Server::recover_unacknowledged() {
  size_t found = impl_->voids->recover();
  // And from then on, what another server on the same ledger leaves behind
  // when it stops for good.
  impl_->voids->rescan_every(std::max<std::chrono::milliseconds>(impl_->ctx.config.ack_timeout, std::chrono::seconds(1)));
  return found;
}

void Server::bind() {
  const ServerConfig& c = impl_->ctx.config;
  tcp::endpoint ep(asio::ip::make_address(c.listen), c.port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.set_option(tcp::no_delay(true));  // for the accepted sockets, which inherit it
  impl_->acceptor.listen(4096);
}

void Server::run(bool handle_signals) {
  Impl& s = *impl_;
  if (handle_signals) {
    s.signals.add(SIGTERM);
    s.signals.add(SIGINT);
    s.signals.async_wait([&s](const asio::error_code& ec, int signal) {
      if (ec) return;
      LogLine(LogLevel::Notice, "signal").text("signal", signal == SIGINT ? "SIGINT" : "SIGTERM");
      s.hangups.cancel();
      asio::co_spawn(s.accept_strand, s.wind_down(), asio::detached);
    });
    // A client that goes away while we write must cost an error, never the
    // process (Asio sends without SIGPIPE; this covers every other write).
    std::signal(SIGPIPE, SIG_IGN);
    s.hangups.add(SIGHUP);
    s.wait_for_hangup();
  }
  if (s.metrics_endpoint) s.metrics_endpoint->start();
  // One accept loop per thread, so that new connections are taken up as
  // fast as the pool frees up, not once per round of the whole queue.
  unsigned n = Impl::thread_count(s.ctx.config);
  for (unsigned i = 0; i < n; ++i) asio::co_spawn(s.accept_strand, s.accept_loop(), asio::detached);
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < n; ++i) pool.emplace_back([&s] { s.ioc.run(); });
  s.ioc.run();
  for (auto& t : pool) t.join();
  s.ctx.give_up_waiting_captures();
}

void Server::stop() {
  asio::post(impl_->ioc, [s = impl_.get()] { s->hangups.cancel(); });
  asio::co_spawn(impl_->accept_strand, impl_->wind_down(), asio::detached);
}

void Server::on_hangup(std::function<void()> handler) { impl_->hangup_handler = std::move(handler); }

void Server::replace_encryption_key(const ElGamalKey& enc) {
  impl_->ctx.replace_key(std::make_shared<const ServingKey>(impl_->keys.op, impl_->ctx.op2, enc));
}

void Server::replace_receipt_key(std::shared_ptr<const P256PrivateKey> key) {
  impl_->ctx.replace_receipt_key(std::move(key));
}

void Server::serve_metrics(const std::string& address, uint16_t port, std::function<bool(std::string&)> healthy) {
  Impl& s = *impl_;
  auto check = [&s, healthy = std::move(healthy)](std::string& why) {
    if (!s.ctx.serving_key()) {
      why = "no encryption key loaded";
      return false;
    }
    return healthy(why);
  };
  s.metrics_endpoint = std::make_unique<MetricsEndpoint>(
      s.ioc, tcp::endpoint(asio::ip::make_address(address), port), std::move(check));
}

}  // namespace authd
