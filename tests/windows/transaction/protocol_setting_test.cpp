// The Protocol setting, as the purchase driver reads it: the version of the
// exchange the request names in field 15, seen by a scripted peer on
// 127.0.0.67 that refuses every request (20001) once it has read it. Only
// the value 1 asks for version 1; nothing else, absent or unreadable, ever
// downgrades. The driver never writes the setting.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver_support.h"
#include "net_support.h"
#include "purchase/purchase_transaction.h"
#include "robot/robot_thread.h"
#include "support/product_root_test.h"
#include "support/raw_registry.h"
#include "transaction_error.h"
#include "wire_layout.h"

namespace {

using namespace transactiontest;
using namespace std::chrono_literals;

constexpr char kPeerAddress[] = "127.0.0.67";

// Field `index` of a request record (16 fields of "%04x" + bytes); nullopt
// when the record does not have it.
std::optional<std::string> RequestField(const std::string& record, int index) {
  size_t at = 0;
  for (int i = 0; i < wire::kRequestFieldCount; ++i) {
    if (at + 4 > record.size()) return std::nullopt;
    const size_t n = std::stoul(record.substr(at, 4), nullptr, 16);
    if (at + 4 + n > record.size()) return std::nullopt;
    if (i == index) return record.substr(at + 4, n);
    at += 4 + n;
  }
  return std::nullopt;
}

// One connection on kPeerAddress:8921: reads the request and refuses it.
class RefusingPeer {
 public:
  RefusingPeer() {
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(wire::kPort);
    a.sin_addr.s_addr = inet_addr(kPeerAddress);
    listening_ = socket_ != INVALID_SOCKET && bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                 listen(socket_, 4) == 0;
    thread_ = std::thread([this] { Serve(); });
  }
  ~RefusingPeer() {
    thread_.join();
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  bool Listening() const { return listening_; }
  // The request as read; valid once the driver's run has ended.
  const std::optional<std::string>& Request() const { return request_; }

 private:
  void Serve() {
    if (!listening_) return;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    timeval wait{20, 0};
    if (select(0, &readable, nullptr, nullptr, &wait) != 1) return;
    nettest::Peer peer(accept(socket_, nullptr, nullptr));
    uint8_t length[4];
    if (!peer.ReadExact(length, 4)) return;
    const uint32_t n = uint32_t(length[0]) << 24 | uint32_t(length[1]) << 16 | uint32_t(length[2]) << 8 | length[3];
    if (n > 1 << 20) return;
    std::string bytes(n, '\0');
    if (n > 0 && !peer.ReadExact(bytes.data(), static_cast<int>(n))) return;
    request_ = bytes;
    const uint8_t refusal[4] = {0, 0, 0x4e, 0x21};  // 20001
    peer.WriteAll(refusal, 4);
    peer.ReadToClose(5s);
  }

  SOCKET socket_ = INVALID_SOCKET;
  bool listening_ = false;
  std::optional<std::string> request_;
  std::thread thread_;
};

struct SettingCase {
  const char* name;
  std::optional<wintest::RawValue> stored;  // nullopt: no Protocol value
  const char* fieldFifteen;
};
void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

const SettingCase kCases[] = {
    {"Absent", std::nullopt, "200"},
    {"One", wintest::Dword(1), "100"},
    {"Two", wintest::Dword(2), "200"},
    {"Seven", wintest::Dword(7), "200"},
    {"Zero", wintest::Dword(0), "200"},
    {"TextOne", wintest::TextWithZero("1"), "200"},
    {"BinaryOne", wintest::Binary({1, 0, 0, 0}), "200"},
    {"ShortDword", wintest::RawValue{REG_DWORD, {1}}, "200"},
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

TEST_P(ProtocolSetting, NamesTheVersionInTheRequestAndIsLeftAsItWas) {
  const SettingCase& c = GetParam();
  nettest::WinsockForTest winsock;
  if (c.stored) wintest::WriteValue(wintest::kProductRoot, kProtocolValue, *c.stored);
  SetAuthServerHost(kPeerAddress);
  std::optional<std::string> request;
  MessageSeen seen;
  {
    RefusingPeer peer;
    ASSERT_TRUE(peer.Listening());
    robot::CRobotThread robot([&] { seen = AnswerTransactionMessage(); });
    EXPECT_EQ(RunGuarded(Order()), 0);
    EXPECT_EQ(robot.Finish(), "");
    request = peer.Request();
  }
  EXPECT_EQ(TransactionError, 20001);
  ASSERT_TRUE(request.has_value()) << "the peer never got a request";
  EXPECT_EQ(RequestField(*request, wire::kClientVersion), std::string(c.fieldFifteen)) << *request;
  EXPECT_EQ(RequestField(*request, wire::kRequestKind), std::string("BUY"));
  EXPECT_EQ(wintest::ReadValue(wintest::kProductRoot, kProtocolValue), c.stored) << "the setting was rewritten";
}

INSTANTIATE_TEST_SUITE_P(Values, ProtocolSetting, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
