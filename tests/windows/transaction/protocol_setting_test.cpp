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
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_support.h"
#include "modarith.h"
#include "net_support.h"
#include "purchase/purchase_transaction.h"
#include "robot/robot_thread.h"
#include "robot/window_finder.h"
#include "support/product_root_test.h"
#include "support/raw_registry.h"
#include "transaction_error.h"
#include "wire_layout.h"

namespace {

using namespace transactiontest;
using namespace std::chrono_literals;

constexpr char kPeerAddress[] = "127.0.0.67";

using Digits = std::vector<uint16_t>;

// What the native build signed; see tests/native/session/driver_vectors.cpp.
struct Vectors {
  std::string request;
  uint32_t txn = 0;
  std::map<std::string, Digits> numbers;  // p, x, v2va ... v2sb, v1va ... v1sb
};

std::optional<Vectors> ReadVectors() {
  std::ifstream in(CARTWELL_DRIVER_VECTORS);
  if (!in) return std::nullopt;
  Vectors v;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string name, item;
    f >> name;
    if (name == "request") {
      f >> item;
      for (size_t i = 0; i + 1 < item.size(); i += 2)
        v.request.push_back(static_cast<char>(std::stoul(item.substr(i, 2), nullptr, 16)));
    } else if (name == "txn") {
      f >> v.txn;
    } else {
      Digits& d = v.numbers[name];
      while (f >> item) d.push_back(static_cast<uint16_t>(std::stoul(item, nullptr, 16)));
    }
  }
  if (v.request.empty() || v.txn == 0 || v.numbers.size() != 14) return std::nullopt;
  return v;
}

bignum ToBignum(const Digits& d) {
  bignum x{};
  for (size_t i = 0; i < d.size(); ++i) x.digits[i] = d[i];
  x.count = static_cast<uint16_t>(d.size());
  return x;
}

// Field `index` of a request record (16 fields of "%04x" + bytes).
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

// What the peer saw of one exchange.
struct Seen {
  std::optional<std::string> request;
  bool keySent = false;
  std::optional<uint32_t> firstWord;  // of the decrypted card data
  std::optional<int32_t> ack;
  size_t bytesAfter = 0;  // what came after the last expected message
};

class ScriptedPeer {
 public:
  explicit ScriptedPeer(const Vectors& v) : v_(v) {
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(wire::kPort);
    a.sin_addr.s_addr = inet_addr(kPeerAddress);
    listening_ = socket_ != INVALID_SOCKET && bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                 listen(socket_, 4) == 0;
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedPeer() {
    thread_.join();
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  bool Listening() const { return listening_; }
  const Seen& What() const { return seen_; }  // once the driver's run has ended

 private:
  static std::optional<int32_t> ReadInt(nettest::Peer& peer) {
    uint8_t b[4];
    if (!peer.ReadExact(b, 4)) return std::nullopt;
    return static_cast<int32_t>(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
  }
  static bool WriteInt(nettest::Peer& peer, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return peer.WriteAll(b, 4);
  }
  static bool WriteDigits(nettest::Peer& peer, const Digits& d) {
    if (!WriteInt(peer, static_cast<int32_t>(d.size()))) return false;
    for (uint16_t x : d)
      if (!WriteInt(peer, x)) return false;
    return true;
  }
  static std::optional<bignum> ReadBig(nettest::Peer& peer) {
    auto n = ReadInt(peer);
    if (!n || *n < 0 || *n > kBignumDigits) return std::nullopt;
    bignum x{};
    for (int32_t i = 0; i < *n; ++i) {
      auto d = ReadInt(peer);
      if (!d) return std::nullopt;
      x.digits[i] = static_cast<uint16_t>(*d);
    }
    x.count = static_cast<uint16_t>(*n);
    while (x.count > 0 && x.digits[x.count - 1] == 0) --x.count;
    return x;
  }

  // m = c * a^(p - 1 - x) mod p, with the component's own integers.
  uint32_t FirstWord(const bignum& a, const bignum& c) const {
    const bignum p = ToBignum(v_.numbers.at("p")), x = ToBignum(v_.numbers.at("x"));
    bignum one, e, t, m;
    bn_set_int(1, &one);
    bn_sub(&p, &one, &e);
    bn_sub(&e, &x, &e);
    bn_modexp(&a, &e, &p, &t);
    modmult(&c, &t, &m);
    const uint32_t low = m.count > 0 ? m.digits[0] : 0, high = m.count > 1 ? m.digits[1] : 0;
    return low | high << 16;
  }

  void Serve() {
    if (!listening_) return;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    timeval wait{20, 0};
    if (select(0, &readable, nullptr, nullptr, &wait) != 1) return;
    nettest::Peer peer(accept(socket_, nullptr, nullptr));
    auto n = ReadInt(peer);
    if (!n || *n < 0 || *n > (1 << 20)) return;
    std::string bytes(static_cast<size_t>(*n), '\0');
    if (*n > 0 && !peer.ReadExact(bytes.data(), *n)) return;
    seen_.request = bytes;
    const bool v2 = RequestField(bytes, wire::kClientVersion) == std::string(wire::kClientVersion200);
    const std::string prefix = v2 ? "v2" : "v1";
    WriteInt(peer, 0);
    for (const char* name : {"va", "vb", "ra", "sa", "rb", "sb"})
      if (!WriteDigits(peer, v_.numbers.at(prefix + name))) return;
    seen_.keySent = true;
    int32_t header[4];
    for (int32_t& h : header) {
      auto v = ReadInt(peer);
      if (!v) return;
      h = *v;
    }
    if (header[0] < 1 || header[0] > 64) return;
    for (int32_t i = 0; i < header[0]; ++i) {
      auto a = ReadBig(peer);
      auto c = a ? ReadBig(peer) : std::nullopt;
      if (!c) return;
      if (i == 0) seen_.firstWord = FirstWord(*a, *c);
    }
    WriteInt(peer, 1);
    if (v2) {
      seen_.ack = ReadInt(peer);
      WriteInt(peer, wire::kCaptureConfirmed);
    }
    seen_.bytesAfter = peer.ReadToClose(10s).size();
  }

  const Vectors& v_;
  SOCKET socket_ = INVALID_SOCKET;
  bool listening_ = false;
  Seen seen_;
  std::thread thread_;
};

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
  const std::optional<Vectors> vectors = ReadVectors();
  if (!vectors) GTEST_SKIP() << "no signed key messages at " << CARTWELL_DRIVER_VECTORS << " (the native build makes them)";
  nettest::WinsockForTest winsock;
  if (c.stored) wintest::WriteValue(wintest::kProductRoot, kProtocolValue, *c.stored);
  if (c.user) wintest::WriteValue(wintest::kProductRoot, kProtocolValue, *c.user, HKEY_CURRENT_USER);
  SetAuthServerHost(kPeerAddress);
  Seen seen;
  std::atomic<bool> stop{false}, boxSeen{false};
  std::string boxText;
  {
    ScriptedPeer peer(*vectors);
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
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
