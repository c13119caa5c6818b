// The Protocol setting through the purchase driver, against a scripted peer
// on 127.0.0.67 that plays the whole exchange in the version the request
// names: key messages signed (by the native build, driver_vectors) for the
// driver's sample order, the card data decrypted with the encryption key's
// private half, the result 1 and, in version 2, the acknowledgement read
// and the capture confirmed. Only the value 1 asks for version 1; nothing
// else, absent or unreadable, ever downgrades. The driver never writes the
// setting.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "driver_support.h"
#include "net_support.h"
#include "purchase/purchase_transaction.h"
#include "robot/robot_thread.h"
#include "robot/window_finder.h"
#include "scripted_peer.h"
#include "support/product_root_test.h"
#include "support/raw_registry.h"
#include "transaction_error.h"
#include "wire_layout.h"

namespace {

using namespace transactiontest;
using namespace std::chrono_literals;

constexpr char kPeerAddress[] = "127.0.0.67";

struct SettingCase {
  const char* name;
  std::optional<wintest::RawValue> stored;  // nullopt: no Protocol value
  int version;
  std::optional<wintest::RawValue> user = std::nullopt;  // the user's own, looked at first
};
void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

const SettingCase kCases[] = {
    {"Absent", std::nullopt, 2},
    {"One", wintest::Dword(1), 1},
    {"Two", wintest::Dword(2), 2},
    {"Seven", wintest::Dword(7), 2},
    {"Zero", wintest::Dword(0), 2},
    {"TextOne", wintest::TextWithZero("1"), 2},
    {"BinaryOne", wintest::Binary({1, 0, 0, 0}), 2},
    {"ShortDword", wintest::RawValue{REG_DWORD, {1}}, 2},
    {"UserOne", std::nullopt, 1, wintest::Dword(1)},
    {"UserTwoOverMachineOne", wintest::Dword(1), 2, wintest::Dword(2)},
    // A user's value of another type counts as absent: the machine's holds.
    {"UserTextOverMachineOne", wintest::Dword(1), 1, wintest::TextWithZero("2")},
};

class ProtocolSetting : public wintest::ProductRootTest, public ::testing::WithParamInterface<SettingCase> {
 protected:
  void SetUp() override {
    wintest::ProductRootTest::SetUp();
    nettest::DeleteSystemProxyValues();
    nettest::SetProductRoot();
    nettest::UseDirectConnections();
  }
};

TEST_P(ProtocolSetting, TheRequestNamesTheVersionAndTheWholeExchangeFollowsIt) {
  const SettingCase& c = GetParam();
  const std::optional<Vectors> vectors = ReadVectors(CARTWELL_DRIVER_VECTORS);
  if (!vectors) GTEST_SKIP() << "no signed key messages at " << CARTWELL_DRIVER_VECTORS << " (the native build makes them)";
  nettest::WinsockForTest winsock;
  if (c.stored) wintest::WriteValue(wintest::kProductRoot, kProtocolValue, *c.stored);
  if (c.user) wintest::WriteValue(wintest::kProductRoot, kProtocolValue, *c.user, HKEY_CURRENT_USER);
  SetAuthServerHost(kPeerAddress);
  Seen seen;
  std::atomic<bool> stop{false}, boxSeen{false};
  std::string boxText;
  {
    CScriptedPeer peer(kPeerAddress, *vectors);
    ASSERT_TRUE(peer.Listening());
    // A run that ends in a message box is a failure; its OK ends the run.
    robot::CRobotThread robot([&] {
      while (!stop) {
        if (!robot::FindWindows(robot::MessageBoxWindow(kTransactionMessageTitle)).empty()) {
          boxSeen = true;
          boxText = AnswerTransactionMessage().text;
        }
        std::this_thread::sleep_for(5ms);
      }
    });
    const int32_t outcome = RunGuarded(Order());
    stop = true;
    EXPECT_EQ(robot.Finish(), "");
    EXPECT_EQ(outcome, 1) << boxText;
    EXPECT_FALSE(boxSeen) << boxText;
    seen = peer.What();
  }
  EXPECT_EQ(TransactionError, 0);
  ASSERT_TRUE(seen.request.has_value()) << "the peer never got a request";
  EXPECT_EQ(RequestField(*seen.request, wire::kClientVersion),
            std::string(c.version == 2 ? wire::kClientVersion200 : wire::kClientVersion100));
  if (c.version == 2) {
    EXPECT_EQ(*seen.request, vectors->request) << "not the order the key message was signed for";
  }
  ASSERT_TRUE(seen.firstWord.has_value()) << "no card data";
  EXPECT_EQ(*seen.firstWord, c.version == 2 ? vectors->txn : 0u);
  if (c.version == 2) {
    ASSERT_TRUE(seen.ack.has_value()) << "no acknowledgement";
    EXPECT_EQ(static_cast<uint32_t>(*seen.ack), vectors->txn);
  }
  EXPECT_EQ(seen.bytesAfter, 0u);
  EXPECT_EQ(wintest::ReadValue(wintest::kProductRoot, kProtocolValue), c.stored) << "the setting was rewritten";
  EXPECT_EQ(wintest::ReadValue(wintest::kProductRoot, kProtocolValue, HKEY_CURRENT_USER), c.user);
}

INSTANTIATE_TEST_SUITE_P(Values, ProtocolSetting, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
