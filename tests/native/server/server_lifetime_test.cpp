// The server's own objects in this process, against a ledger that keeps every
// callback after running it, as a store may (the SQLite committer drops its
// batch only after the last callback of it). Once the server is gone such a
// callback must hold nothing of its event loop: destroying it then would
// touch freed memory, which the sanitizer build (CARTWELL_SANITIZE) reports.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "authd_fixture.h"
#include "crypto/keyfile.h"
#include "net/server.h"
#include "store/sqlite_store.h"
#include "wire/result_codes.h"

using namespace authd;

namespace {

class RetainingLedger : public LedgerStore {
 public:
  void write(LedgerWrite, std::function<void(WriteOutcome)> done) override {
    done(WriteOutcome::Stored);
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.push_back(std::move(done));
  }
  std::vector<LedgerEntry> list(const LedgerFilter&) override { return {}; }
  std::vector<uint32_t> reserve_transactions(uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(next_++);
    return out;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void(WriteOutcome)>> kept_;
  uint32_t next_ = 1;
};

}  // namespace

TEST(AuthdServerLifetime, CallbacksTheLedgerKeepsOutliveTheServer) {
  TempDir dir;
  SqliteStore catalog(dir.file("catalog.db"), true);
  catalog.add({"ACME", "Zorin", 1999, true});
  RetainingLedger ledger;
  SimulatedAcquirer acquirer;
  ServerConfig config;
  config.listen = "127.0.0.109";
  config.port = kPort;
  config.threads = 2;
  ServerKeys keys{read_key_file(test_keys().dir + "/operator.key", KeyKind::OperatorPrivate), test_keys().enc, nullptr};

  auto server = std::make_unique<Server>(config, keys, catalog, ledger, acquirer);
  server->bind();
  std::thread serving([&] { server->run(false); });
  TestOrder order;
  auto r = run_purchase(config.listen, kPort, request_record(order), card_plaintext(order), test_keys().op_public,
                        std::chrono::seconds(20));
  server->stop();
  serving.join();
  server.reset();
  EXPECT_EQ(r.result, kResultAuthorized) << r.failure;
  ledger.release();
}
