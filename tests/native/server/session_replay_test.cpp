// Card data the component's own session sent, captured on the way to the
// real server by a relay and sent again in new sessions: refused with 40010,
// also after a restart, and never sent to the acquirer again; the session's
// next purchase, encrypted afresh, goes through. And the session in version
// 2 against a ledger that stalls under its capture.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "authd_fixture.h"
#include "v2_fixture.h"
#include "crypto/keyfile.h"
#include "../../portable/protocol/sample_order.h"
#include "purchase_order.h"
#include "store/sqlite_db.h"
#include "transaction_error.h"
#include "transaction_session.h"
#include "wire/result_codes.h"

using namespace std::chrono_literals;

namespace {

// Records the bytes of one real purchase and plays its card data back to the server.
// RecordingRelay stands between the session and the server, passing one connection both ways on
// its own thread; the test cuts the request off the front of the recording and hands the rest to
// run_purchase for each replay. Refusals are checked in the ledger, and the acquirer's statement
// file shows, by transaction number, whether a charge was made. The recording is complete only
// once the relay's thread has ended, so it is read through client_bytes, which joins first.
const char kServerAddress[] = "127.0.0.144";
const char kRelayAddress[] = "127.0.0.143";

// Relay and server share kPort; their different loopback addresses keep them apart.
sockaddr_in endpoint(const char* address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(kPort);
  inet_pton(AF_INET, address, &sa.sin_addr);
  return sa;
}

uint32_t be32_at(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint8_t(b[at + 3]);
}

// Where the card data ends in what a client sent (the request's frame, the
// four header integers, then 2N big integers), once all of it is there.
std::optional<size_t> card_data_end(const std::string& b) {
  if (b.size() < 4) return std::nullopt;
  size_t at = 4 + size_t(be32_at(b, 0));
  if (b.size() < at + 16) return std::nullopt;
  const uint32_t blocks = be32_at(b, at);
  at += 16;
  for (uint64_t i = 0; i < 2 * uint64_t(blocks); ++i) {
    if (b.size() < at + 4) return std::nullopt;
    at += 4 + 4 * size_t(be32_at(b, at));
  }
  if (b.size() < at) return std::nullopt;
  return at;
}

// Relays one connection from `listen` to `target` and keeps every byte the
// client sent. Gives up after 20 s, so a fault cannot hang the test.
// `before_ack`, when given, runs once the client sends anything after its
// card data (version 2's acknowledgement), before that goes on.
class RecordingRelay {
 public:
  RecordingRelay(const char* listen_address, const char* target, std::function<void()> before_ack = {})
      : target_(target), before_ack_(std::move(before_ack)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = endpoint(listen_address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener_, 1) != 0)
      throw std::runtime_error("relay cannot listen");
    thread_ = std::thread([this] { run(); });
  }
  ~RecordingRelay() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  // Waits for the relayed connection to end; what the client sent.
  std::string client_bytes() {
    if (thread_.joinable()) thread_.join();
    return from_client_;
  }

 private:
  void run() {
    auto end = std::chrono::steady_clock::now() + 20s;
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 20000) != 1) return;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = endpoint(target_);
    if (client < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(client);
      ::close(server);
      return;
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    bool open[2] = {true, true};
    while ((open[0] || open[1]) && std::chrono::steady_clock::now() < end) {
      if (::poll(fds, 2, 100) < 0) break;
      for (int i = 0; i < 2; ++i) {
        if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        int other = fds[1 - i].fd;
        if (n <= 0) {
          open[i] = false;
          fds[i].events = 0;
          ::shutdown(other, SHUT_WR);
          continue;
        }
        size_t ahead = 0;  // bytes of this read sent on before the hook runs
        if (i == 0) {
          const size_t had = from_client_.size();
          from_client_.append(buf, static_cast<size_t>(n));
          auto card_end = before_ack_ ? card_data_end(from_client_) : std::nullopt;
          if (card_end && from_client_.size() > *card_end) {
            ahead = *card_end > had ? *card_end - had : 0;
            ::send(other, buf, ahead, MSG_NOSIGNAL);
            std::exchange(before_ack_, nullptr)();
          }
        }
        ::send(other, buf + ahead, static_cast<size_t>(n) - ahead, MSG_NOSIGNAL);
      }
    }
    ::close(client);
    ::close(server);
  }

  const char* target_;
  std::function<void()> before_ack_;
  int listener_ = -1;
  std::thread thread_;
  std::string from_client_;
};

PurchaseOrder zorin_order() { return testorder::SampleOrder("4111111111111111", "replay"); }

// Counts the statement lines for one transaction: with lines for 1, 1 and 2, asking for 1 gives 2.
// A statement that cannot be opened counts as 0.
size_t charges_of(const std::string& statement, uint32_t txn) {
  std::ifstream in(statement);
  uint32_t t;
  int64_t amount;
  std::string outcome;
  size_t n = 0;
  while (in >> t >> amount >> outcome) n += t == txn;
  return n;
}

}  // namespace

TEST(AuthdSessionReplay, CardDataTheSessionSentIsRefusedWhenSentAgain) {
  if (std::string(CARTWELL_TEST_OPERATOR_KEY).empty())
    GTEST_SKIP() << "no operator private key in this build (CARTWELL_OPERATOR_KEY not given)";
  TempDir dir;
  std::string db = dir.file("ledger.db"), statement = dir.file("statement");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  AuthdServer server(kServerAddress, db, {"--acquirer-statement", statement},
                     operator_key_args(CARTWELL_TEST_OPERATOR_KEY, CARTWELL_TEST_ENCRYPTION_KEY));
  const authd::ElGamalKey op =
      authd::read_key_file(CARTWELL_TEST_OPERATOR_KEY, authd::KeyKind::OperatorPrivate);

  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(zorin_order(), request, card);
  std::string sent;
  {
    RecordingRelay relay(kRelayAddress, kServerAddress);
    CTransactionSession session(kRelayAddress);
    ASSERT_EQ(session.Run(request.bytes.data(), static_cast<int32_t>(request.bytes.size()), card), 0)
        << TransactionError;
    sent = relay.client_bytes();
  }
  ASSERT_GT(sent.size(), 4 + request.bytes.size() + 16);
  const std::string card_data = sent.substr(4 + request.bytes.size());
  auto rows = ledger_rows(db);
  ASSERT_EQ(rows.size(), 1u);
  const uint32_t original = static_cast<uint32_t>(std::stoul(rows[0]["transaction"]));
  EXPECT_EQ(charges_of(statement, original), 1u);

  auto replay = [&] {
    auto r = authd::run_purchase(kServerAddress, kPort, request.bytes, "", op, 20s, &card_data);
    EXPECT_EQ(r.result, authd::kResultReplayedCardData) << r.failure;
    EXPECT_EQ(charges_of(statement, r.transaction), 0u) << "a replay reached the acquirer";
  };
  for (int i = 0; i < 3; ++i) replay();
  ASSERT_EQ(server.terminate(), 0) << server.log();
  server.start();
  replay();

  rows = ledger_rows(db);
  ASSERT_EQ(rows.size(), 5u);
  for (size_t i = 1; i < rows.size(); ++i)
    EXPECT_EQ(rows[i]["result"], std::to_string(authd::kResultReplayedCardData)) << "row " << i;

  CTransactionSession again(kServerAddress);
  EXPECT_EQ(again.Run(request.bytes.data(), static_cast<int32_t>(request.bytes.size()), card), 0)
      << "the component encrypts afresh: " << TransactionError;
}

// The component's own session in version 2, its acknowledgement held up by
// the relay until another process holds the ledger's write lock, which it
// keeps for `stall`. Beyond --capture-timeout the session is told 30010 (the
// run fails with that code) while the lock is still held, and the charge is
// voided and reversed, never captured; within it, the purchase succeeds,
// however short --ack-timeout is.
TEST(AuthdSessionStall, TheSessionHearsTheCaptureOutcomeWhileTheLedgerStalls) {
  if (std::string(CARTWELL_TEST_OPERATOR_KEY).empty())
    GTEST_SKIP() << "no operator private key in this build (CARTWELL_OPERATOR_KEY not given)";
  const struct {
    const char* what;
    std::chrono::milliseconds stall;
    const char* capture_timeout;
    int32_t error;  // TransactionError after the run; 0: authorized
    const char* state;
  } cases[] = {
      {"beyond the capture's limit", 3500ms, "1", authd::kConfirmNotRecorded, "voided"},
      {"beyond the acknowledgement's limit, within the capture's", 2500ms, "8", 0, "captured"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir dir;
    std::string db = dir.file("ledger.db"), statement = dir.file("statement");
    ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
    AuthdServer server(
        kServerAddress, db,
        {"--acquirer-statement", statement, "--ack-timeout", "1", "--capture-timeout", k.capture_timeout},
        operator_key_args(CARTWELL_TEST_OPERATOR_KEY, CARTWELL_TEST_ENCRYPTION_KEY));
    PurchaseRequest request;
    CardData card;
    BuildPurchaseRequest(zorin_order(), request, card, ProtocolVersion::kVersion2);
    std::unique_ptr<authd::SqliteDb> lock;
    std::thread releaser;
    std::atomic<bool> released{false};
    int32_t run = 0, error = 0;
    bool answered_first = false;
    {
      RecordingRelay relay(kRelayAddress, kServerAddress, [&] {
        lock = std::make_unique<authd::SqliteDb>(db, false);
        lock->exec("BEGIN IMMEDIATE");
        releaser = std::thread([&] {
          std::this_thread::sleep_for(k.stall);
          released = true;
          lock->exec("COMMIT");
        });
      });
      CTransactionSession session(kRelayAddress, ProtocolVersion::kVersion2);
      run = session.Run(request.bytes.data(), static_cast<int32_t>(request.bytes.size()), card);
      error = TransactionError;
      answered_first = !released;
      relay.client_bytes();
    }
    if (releaser.joinable()) releaser.join();
    lock.reset();
    EXPECT_EQ(run, k.error == 0 ? 0 : -1) << server.log();
    EXPECT_EQ(error, k.error) << server.log();
    if (k.error != 0) {
      EXPECT_TRUE(answered_first) << "told while the ledger still stalled";
    }
    auto rows = ledger_rows(db);
    ASSERT_EQ(rows.size(), 1u);
    const uint32_t txn = static_cast<uint32_t>(std::stoul(rows[0]["transaction"]));
    const std::string state = wait_for_state(db, txn, k.state, 10s);
    EXPECT_EQ(state, k.state) << server.log();
    const std::vector<std::string> charged =
        k.error == 0 ? std::vector<std::string>{"approved"} : std::vector<std::string>{"approved", "reversed"};
    EXPECT_EQ(statement_words(statement, txn), charged);
  }
}
