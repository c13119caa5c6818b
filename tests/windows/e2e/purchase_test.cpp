// The component's transaction session, built into a Windows program, over
// the Windows connection against the real cartwell-authd (127.0.0.61),
// directly and through the real danted (127.0.0.1:10801) that with-servers
// runs beside each case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../../portable/protocol/sample_order.h"
#include "net_support.h"
#include "pending_lookups.h"
#include "purchase_order.h"
#include "store/socks_settings.h"
#include "support/product_root_test.h"
#include "transaction_error.h"
#include "transaction_session.h"
#include "winsock_layer.h"

namespace {

using namespace nettest;

constexpr char kAuthd[] = "127.0.0.61";
constexpr char kProxy[] = "127.0.0.1";
constexpr uint32_t kProxyPort = 10801;

PurchaseOrder Order(const char* card) { return testorder::SampleOrder(card, "wine e2e"); }

// The version of the exchange spoken with the real server: version 1 until
// cartwell-authd speaks version 2.
constexpr ProtocolVersion kServerProtocol = ProtocolVersion::kVersion2;

struct Outcome {
  int32_t run;
  int32_t error;
};

Outcome Buy(const char* card) {
  PurchaseRequest request;
  CardData data;
  BuildPurchaseRequest(Order(card), request, data, kServerProtocol);
  // The route as the purchase layer reads it: from the stored settings.
  CTransactionSession session(kAuthd, kServerProtocol, kAuthServerPort, CSocksSettings().Route());
  TimedCall watchdog(60s, [&] {
    ADD_FAILURE() << "the purchase did not end";
    session.CancelTransaction();
  });
  int32_t run = session.Run(request.bytes.data(), static_cast<int32_t>(request.bytes.size()), data);
  return {run, TransactionError};
}

std::string DantedLog() {
  const char* dir = std::getenv("CARTWELL_E2E_DIR");
  if (dir == nullptr) return "";
  std::string path = std::string("Z:") + dir + "/danted.log";
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class Purchase : public wintest::ProductRootTest {
 protected:
  void SetUp() override {
    wintest::ProductRootTest::SetUp();
    DeleteSystemProxyValues();
    SetProductRoot();
  }
  void TearDown() override {
    EXPECT_TRUE(PumpUntil([] { return PendingLookupCount() == 0; }));
    EXPECT_EQ(HandlerCount(), 0);
    wintest::ProductRootTest::TearDown();
  }
};

TEST_F(Purchase, DirectlyTheServerAuthorizesIt) {
  UseDirectConnections();
  Outcome o = Buy("4111111111111111");
  EXPECT_EQ(o.run, 0);
  EXPECT_EQ(o.error, 0);  // the server answered 1
  EXPECT_EQ(DantedLog().find(std::string(kAuthd) + ".8921"), std::string::npos);
}

TEST_F(Purchase, ThroughTheSocksProxyTheServerAuthorizesIt) {
  SetOwnProxy(kProxy, kProxyPort, 1);
  Outcome o = Buy("4111111111111111");
  EXPECT_EQ(o.run, 0);
  EXPECT_EQ(o.error, 0);
  // The proxy relayed the connection to the server.
  EXPECT_NE(DantedLog().find(std::string(kAuthd) + ".8921"), std::string::npos) << DantedLog();
}

TEST_F(Purchase, ThroughTheProxyADeclinedCardGetsTheServersAnswer) {
  SetOwnProxy(kProxy, kProxyPort, 1);
  Outcome o = Buy("4111111111111112");  // fails the Luhn check
  EXPECT_EQ(o.run, -1);
  EXPECT_EQ(o.error, 50005);
}

// The system's SOCKS entry, with nothing stored by the component.
TEST_F(Purchase, TheSystemsSocksEntryLeadsThroughTheProxy) {
  std::string list = "http=web.invalid:80;socks=127.0.0.1:10801";
  uint32_t on = 1;
  SetSystemProxyServer(&list);
  SetSystemProxyEnable(&on);
  Outcome o = Buy("4111111111111111");
  DeleteSystemProxyValues();
  EXPECT_EQ(o.run, 0);
  EXPECT_EQ(o.error, 0);
  EXPECT_NE(DantedLog().find(std::string(kAuthd) + ".8921"), std::string::npos) << DantedLog();
}

}  // namespace
