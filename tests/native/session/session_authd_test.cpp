// The transaction session against the real cartwell-authd process: the
// server signs with the operator key that is built into the component and
// encrypts under a key its own keygen made.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <thread>

#include "process.h"
#include "purchase_order.h"
#include "temp_dir.h"
#include "transaction_error.h"
#include "transaction_phase.h"
#include "transaction_session.h"

namespace {

using namespace std::chrono_literals;

// Makes one TCP connection and drops it without sending a byte, so the server also sees these
// empty connections while Authd polls it.
bool Accepts(const std::string& address) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kAuthServerPort);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

// A loopback address of 127.84.0.0/16 where nothing listens on 8921 now.
std::string FreeAddress() {
  // The session is given a host but no port, so servers running side by side must differ in
  // address. Starting from the process id spreads concurrent test processes: pid 61234 gives i =
  // 1234 and 127.84.5.235. Both last octets stay within 1 to 250.
  for (uint32_t i = static_cast<uint32_t>(getpid()) % 60000, n = 0; n < 2000; ++i, ++n) {
    std::string address = "127.84." + std::to_string(1 + i / 250 % 250) + "." + std::to_string(1 + i % 250);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kAuthServerPort);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    // Binding fails while another socket holds this address and port. The probe never listens, so
    // closing it leaves the address free for the server.
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(fd);
    if (free) return address;
  }
  return "";
}

// Members are destroyed in reverse order, so child goes before dir, which holds its key, ledger
// and log. The constructor can't use ASSERT macros, so it reports through failure, which the test
// checks first.
struct Authd {
  TempDir dir;
  std::string address;
  std::unique_ptr<ChildProcess> child;
  std::string failure;

  Authd() {
    auto keygen = run_process({authd_path(), "keygen", "--encryption-only", "--encryption-bits", "1024",
                               "--out", dir.path()}, 60s);
    // The price is in cents: an order for 19.99 matches 1999, one for 9.99 does not.
    auto catalog = run_process({authd_path(), "catalog", "add", "DEMO", "ZORIN", "1999", "--db",
                                dir.file("ledger.db")}, 30s);
    address = FreeAddress();
    if (keygen.exit_code != 0 || catalog.exit_code != 0 || address.empty()) {
      failure = "setting up the server failed: " + keygen.err + catalog.err;
      return;
    }
    child = std::make_unique<ChildProcess>(
        std::vector<std::string>{authd_path(), "serve", "--operator-key", CARTWELL_OPERATOR_PRIVKEY_FILE,
                                 "--encryption-key", dir.file("encryption.key"), "--db",
                                 dir.file("ledger.db"), "--listen", address, "--port",
                                 std::to_string(kAuthServerPort)},
        dir.file("authd.log"));
    // Waits at most about 10 seconds (200 times 50 ms), and stops early if the server exits. The
    // loop's end doesn't tell which happened, hence the further probe.
    for (int i = 0; i < 200 && child->running() && !Accepts(address); ++i) std::this_thread::sleep_for(50ms);
    if (!Accepts(address)) failure = "the server did not start listening on " + address;
  }
};

struct BuyCase {
  const char* name;
  const char* product;
  const char* price;
  const char* card;
  int32_t result, error, phase;
};
void PrintTo(const BuyCase& c, std::ostream* os) { *os << c.name; }

class AgainstAuthd : public testing::TestWithParam<BuyCase> {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running, so no server is started without its signing
    // key.
    if (std::string(CARTWELL_OPERATOR_PRIVKEY_FILE).empty()) {
      GTEST_SKIP() << "no operator private key: the server cannot sign for the built-in key";
    }
  }
};

TEST_P(AgainstAuthd, PurchaseEndsWithTheServersVerdict) {
  const BuyCase& c = GetParam();
  Authd server;
  ASSERT_TRUE(server.failure.empty()) << server.failure;
  PurchaseOrder order;
  order.userName = order.cardholderName = "Ann Example";
  order.userAddress = order.cardholderAddress = "1 Main St\r\nDuluth, MN";
  order.price = c.price;
  order.cardNumber = c.card;
  order.productId = c.product;
  order.vendorId = "DEMO";
  order.expiry = "12/39";
  order.email = "ann@example.com";
  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(order, request, card);

  CTransactionSession session(server.address);
  // Run comes first because the error and phase checked below are globals that it leaves behind.
  EXPECT_EQ(session.Run(request.bytes.data(), static_cast<int32_t>(request.bytes.size()), card), c.result);
  EXPECT_EQ(TransactionError, c.error);
  EXPECT_EQ(GetTransactionPhase(), c.phase);
}

// The two catalog refusals arrive as the first reply, before any card data is sent. The declined
// card gets through the whole exchange, and 50005 is 50000 plus an authorization result of 5.
INSTANTIATE_TEST_SUITE_P(Purchases, AgainstAuthd,
    testing::Values(BuyCase{"Authorized", "ZORIN", "19.99", "4111111111111111", 0, 0, kPhaseFinished},
                    BuyCase{"UnknownProduct", "OTHER", "19.99", "4111111111111111", -1, 20001, kPhaseFirstReply},
                    BuyCase{"PriceDiffers", "ZORIN", "9.99", "4111111111111111", -1, 20005, kPhaseFirstReply},
                    BuyCase{"CardDeclined", "ZORIN", "19.99", "4000000000000002", -1, 50005, kPhaseResult}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
