#include "pair_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "fuzz_check.h"
#include "keys.h"
#include "observe/log.h"

namespace fuzz {
namespace {

using namespace std::chrono_literals;

// What lives as long as the process: one thread serving the connections
// (each input's in turn), the keys in use, the acquirer, the folder.
struct Shared {
  Shared() : work(asio::make_work_guard(ioc)), thread([this] { ioc.run(); }) {
    // Each input's ledger is made, written durably and removed: in memory
    // (/dev/shm) unless TMPDIR names a place, a disk's flushes would be
    // most of the time.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/cartwell-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    key = std::make_shared<const authd::ServingKey>(operator_key(), &operator_key_2(), encryption_key());
    // Every line is made, with the peer's text in it, and none is shown:
    // thousands of connections a second would drown the fuzzer's output.
    authd::configure_log(authd::LogLevel::Debug, authd::LogFormat::Text);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) authd::set_log_fd(null);
  }
  ~Shared() {
    work.reset();
    ioc.stop();
    thread.join();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;
  std::string dir;
  std::shared_ptr<const authd::ServingKey> key;
  authd::SimulatedAcquirer acquirer;
  unsigned ledgers = 0;
};

Shared& shared() {
  static Shared s;
  return s;
}

authd::ServerConfig config() {
  authd::ServerConfig c;
  c.timeout = 2s;
  c.request_timeout = 2s;
  c.ack_timeout = 2s;
  c.max_request_bytes = 8192;
  return c;
}

authd::SqliteStore& stocked(authd::SqliteStore& store) {
  store.add({"FUZZ", "ZORIN", 1999, true});
  store.add({"FUZZ", "OFF", 500, false});
  return store;
}

}  // namespace

std::string ledger_path() {
  Shared& s = shared();
  return s.dir + "/ledger-" + std::to_string(s.ledgers++) + ".db";
}

PairServer::PairServer(const std::string& path)
    : file_{path},
      store_(path, true),
      ctx_{config(),
           stocked(store_),
           store_,
           authd::Authorizer(shared().acquirer),
           authd::TransactionNumbers(store_),
           operator_key(),
           {},
           {}},
      voids_(store_, ctx_.authorizer, ctx_.config.ack_timeout) {
  ctx_.op2 = &operator_key_2();
  ctx_.key = shared().key;
  ctx_.voids = &voids_;
}

PairServer::~PairServer() = default;

PairServer::LedgerFile::~LedgerFile() {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix, ignored);
}

int PairServer::connect() {
  int fds[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "no socket pair");
  asio::ip::tcp::socket server_end(shared().ioc);
  server_end.assign(asio::ip::tcp::v4(), fds[0]);
  asio::co_spawn(shared().ioc,
                 authd::serve_connection(std::move(server_end),
                                         asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.9"), 40000), ctx_),
                 [this](std::exception_ptr) { ended_.set_value(); });
  return fds[1];
}

bool PairServer::settle(std::chrono::milliseconds wait) {
  auto until = std::chrono::steady_clock::now() + wait;
  if (ended_.get_future().wait_until(until) != std::future_status::ready) return false;
  while (voids_.outstanding() > 0 || ctx_.outstanding.load() > 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace fuzz
