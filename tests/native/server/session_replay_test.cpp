// Card data the component's own session sent, captured on the way to the
// real server by a relay and sent again in new sessions: refused with 40010,
// also after a restart, and never sent to the acquirer again; the session's
// next purchase, encrypted afresh, goes through.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "authd_fixture.h"
#include "crypto/keyfile.h"
#include "../../portable/protocol/sample_order.h"
#include "purchase_order.h"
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

// Relays one connection from `listen` to `target` and keeps every byte the
// client sent. Gives up after 20 s, so a fault cannot hang the test.
class RecordingRelay {
 public:
  // Listens before returning, so a session may connect as soon as the object exists. The target
  // text is kept as a pointer and must outlive the relay.
  RecordingRelay(const char* listen_address, const char* target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = endpoint(listen_address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener_, 1) != 0)
      throw std::runtime_error("relay cannot listen");
    // Started last, because run uses the listener and the target.
    thread_ = std::thread([this] { run(); });
  }
  ~RecordingRelay() {
    // The thread may still be waiting on the listener, so it must end before the descriptor is
    // closed.
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  // Waits for the relayed connection to end; what the client sent.
  std::string client_bytes() {
    // The join is what makes reading from_client_ without a lock correct. The check lets a second
    // call, or the destructor, pass over a thread already joined.
    if (thread_.joinable()) thread_.join();
    return from_client_;
  }

 private:
  void run() {
    auto end = std::chrono::steady_clock::now() + 20s;
    pollfd waiting{listener_, POLLIN, 0};
    // If no client comes within 20 s the thread ends and the recording stays empty.
    if (::poll(&waiting, 1, 20000) != 1) return;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = endpoint(target_);
    if (client < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(client);
      ::close(server);
      return;
    }
    // Index 0 is the client and 1 the server, so 1 - i below is the opposite side.
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    bool open[2] = {true, true};
    while ((open[0] || open[1]) && std::chrono::steady_clock::now() < end) {
      // The short timeout lets the loop look at the deadline even when both sides are silent.
      if (::poll(fds, 2, 100) < 0) break;
      for (int i = 0; i < 2; ++i) {
        // poll reports POLLHUP and POLLERR even with events set to 0, so a finished side has to be
        // skipped by its open flag.
        if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        int other = fds[1 - i].fd;
        // End of stream or an error closes one direction only: the other side is told by a
        // half-close and can still send its remaining bytes back.
        if (n <= 0) {
          open[i] = false;
          fds[i].events = 0;
          ::shutdown(other, SHUT_WR);
          continue;
        }
        if (i == 0) from_client_.append(buf, static_cast<size_t>(n));
        ::send(other, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
      }
    }
    ::close(client);
    ::close(server);
  }

  const char* target_;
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
  // The client's stream is four bytes, the request, then the card data: for a request of 200 bytes
  // the card data starts at offset 204.
  ASSERT_GT(sent.size(), 4 + request.bytes.size() + 16);
  const std::string card_data = sent.substr(4 + request.bytes.size());
  auto rows = ledger_rows(db);
  ASSERT_EQ(rows.size(), 1u);
  const uint32_t original = static_cast<uint32_t>(std::stoul(rows[0][1]));
  EXPECT_EQ(charges_of(statement, original), 1u);

  // The recorded bytes are passed in place of a plaintext, so nothing is encrypted anew. Each
  // replay gets its own transaction number, and the statement must have no charge under it.
  auto replay = [&] {
    auto r = authd::run_purchase(kServerAddress, kPort, request.bytes, "", op, 20s, &card_data);
    EXPECT_EQ(r.result, authd::kResultReplayedCardData) << r.failure;
    EXPECT_EQ(charges_of(statement, r.transaction), 0u) << "a replay reached the acquirer";
  };
  for (int i = 0; i < 3; ++i) replay();
  // Restarting on the same database shows that the refusal does not depend on the memory of the
  // first process.
  ASSERT_EQ(server.terminate(), 0) << server.log();
  server.start();
  replay();

  rows = ledger_rows(db);
  // One purchase, three replays before the restart and one after it make five rows.
  ASSERT_EQ(rows.size(), 5u);
  for (size_t i = 1; i < rows.size(); ++i)
    EXPECT_EQ(rows[i][10], std::to_string(authd::kResultReplayedCardData)) << "row " << i;

  // Same request and same card as the original, so success here shows that the refusals are tied
  // to the encrypted bytes and not to the order.
  CTransactionSession again(kServerAddress);
  EXPECT_EQ(again.Run(request.bytes.data(), static_cast<int32_t>(request.bytes.size()), card), 0)
      << "the component encrypts afresh: " << TransactionError;
}
