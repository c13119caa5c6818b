// The SOCKS 4 path of a connection against a listening stand-in proxy, and
// the request and reply as bytes.
#include <gtest/gtest.h>

#include <memory>

#include "client_connection.h"
#include "net_support.h"
#include "pending_lookups.h"
#include "socks_request.h"
#include "store/socks_settings.h"
#include "support/product_root_test.h"
#include "winsock_layer.h"

namespace {

using namespace nettest;

TEST(SocksBytes, TheRequestFor192_0_2_10Port8921) {
  auto header = EncodeSocksConnect(inet_addr("192.0.2.10"), htons(8921));
  EXPECT_EQ(std::vector<uint8_t>(header.begin(), header.end()),
            (std::vector<uint8_t>{0x04, 0x01, 0x22, 0xD9, 0xC0, 0x00, 0x02, 0x0A}));
  auto user = EncodeSocksUserId();
  EXPECT_EQ(std::string(user.begin(), user.end()), std::string("Cartwell\0", 9));
}

TEST(SocksBytes, OnlyTheSecondByteOfTheReplyDecides) {
  for (int code = 0; code < 256; ++code) {
    uint8_t reply[8] = {0xff, static_cast<uint8_t>(code), 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(SocksReplyGranted(reply), code == 90) << code;
  }
}

// The stand-in: reads the request and the user id, answers with reply (in
// two parts when split), then echoes one relayed integer.
struct StandIn {
  std::vector<uint8_t> request;
  std::vector<uint8_t> reply = {0, 90, 0, 0, 0, 0, 0, 0};
  bool split = false;
  std::vector<uint8_t> relayed;

  void Serve(Listener& listener) {
    Peer p = listener.Accept();
    ASSERT_TRUE(p.IsOpen()) << "the connection never reached the proxy";
    uint8_t in[17];
    ASSERT_TRUE(p.ReadExact(in, 17));
    request.assign(in, in + 17);
    if (split) {
      p.WriteAll(reply.data(), 3);
      std::this_thread::sleep_for(200ms);
      p.WriteAll(reply.data() + 3, static_cast<int>(reply.size()) - 3);
    } else {
      p.WriteAll(reply.data(), static_cast<int>(reply.size()));
    }
    if (reply[1] != 90) {
      relayed = p.ReadToClose(5s);
      return;
    }
    uint8_t first[4] = {0, 0, 0, 0x2a};
    p.WriteAll(first, 4);
    relayed = p.ReadToClose(10s);
  }
};

// The route as the purchase layer reads it for its connection: from the
// stored settings, once.
ConnectionRoute StoredRoute() { return CSocksSettings().Route(); }

class SocksPath : public wintest::ProductRootTest {
 protected:
  void SetUp() override {
    wintest::ProductRootTest::SetUp();
    SetProductRoot();
    SetOwnProxy("127.0.0.1", static_cast<uint32_t>(proxy_.Port()), 1);
  }
  void TearDown() override {
    EXPECT_TRUE(PumpUntil([] { return PendingLookupCount() == 0; }));
    EXPECT_EQ(HandlerCount(), 0);
    wintest::ProductRootTest::TearDown();
  }
  WinsockForTest winsock_;
  Listener proxy_;
};

TEST_F(SocksPath, TheProxySeesExactlyTheRequestAndRelays) {
  StandIn standIn;
  {
    PeerThread peer([&] { standIn.Serve(proxy_); });
    CClientConnection c(CHostAddress("192.0.2.10", 8921), FD_READ | FD_WRITE, StoredRoute());
    TimedCall watchdog(10s, [&] { c.Abort(); });
    c.WriteLong(7);
    int32_t first = 0;
    c.ReadLong(first);
    EXPECT_EQ(first, 42);
    EXPECT_FALSE(watchdog.Ran());
    c.Abort();
  }
  const std::vector<uint8_t> expected = {0x04, 0x01, 0x22, 0xD9, 0xC0, 0x00, 0x02, 0x0A,
                                         'C',  'a',  'r',  't',  'w',  'e',  'l',  'l', 0};
  EXPECT_EQ(standIn.request, expected);
  EXPECT_EQ(standIn.relayed, (std::vector<uint8_t>{0, 0, 0, 7}));
}

// A reply that comes in parts is read whole; its rest is not taken for the
// server's first answer.
TEST_F(SocksPath, ASplitReplyIsCollectedWhole) {
  StandIn standIn;
  standIn.split = true;
  PeerThread peer([&] { standIn.Serve(proxy_); });
  CClientConnection c(CHostAddress("192.0.2.10", 8921), FD_READ | FD_WRITE, StoredRoute());
  TimedCall watchdog(10s, [&] { c.Abort(); });
  c.WriteLong(7);
  int32_t first = 0;
  c.ReadLong(first);
  EXPECT_EQ(first, 42);
  c.Abort();
}

TEST_F(SocksPath, ARefusalCodeFailsTheConnect) {
  for (uint8_t code : {91, 92, 93, 0}) {
    Listener proxy;
    SetOwnProxy("127.0.0.1", static_cast<uint32_t>(proxy.Port()), 1);
    StandIn standIn;
    standIn.reply = {0, code, 0, 0, 0, 0, 0, 0};
    PeerThread peer([&] { standIn.Serve(proxy); });
    CClientConnection c(CHostAddress("192.0.2.10", 8921), FD_READ | FD_WRITE, StoredRoute());
    TimedCall watchdog(10s, [&] { c.Abort(); });
    EXPECT_THROW(c.WriteLong(7), CWinsockErr) << int(code);
    EXPECT_FALSE(c.IsClosed());
    EXPECT_FALSE(watchdog.Ran());
    c.Abort();
  }
}

TEST_F(SocksPath, AProxyThatClosesInsideItsReplyFailsTheConnect) {
  PeerThread peer([&] {
    Peer p = proxy_.Accept();
    uint8_t in[17];
    ASSERT_TRUE(p.ReadExact(in, 17));
    p.WriteAll("\x00\x5a\x00", 3);
    p.Close();
  });
  CClientConnection c(CHostAddress("192.0.2.10", 8921), FD_READ | FD_WRITE, StoredRoute());
  TimedCall watchdog(10s, [&] { c.Abort(); });
  EXPECT_THROW(c.WriteLong(7), CWinsockErr);
  EXPECT_FALSE(watchdog.Ran());
}

TEST_F(SocksPath, ARefusingProxyFailsInTheFirstWrite) {
  Listener refusing(false);
  SetOwnProxy("127.0.0.1", static_cast<uint32_t>(refusing.Port()), 1);
  CClientConnection c(CHostAddress("192.0.2.10", 8921), FD_READ | FD_WRITE, StoredRoute());
  TimedCall watchdog(10s, [&] { c.Abort(); });
  EXPECT_THROW(c.WriteLong(7), CWinsockErr);
  EXPECT_FALSE(watchdog.Ran());
}

// An Abort while the proxy's name is looked up: the connection is closed
// and no connect runs on the closed socket (the session then reports a
// cancel, not a socket failure).
TEST_F(SocksPath, AbortDuringTheProxysLookupLeavesTheConnectionClosed) {
  SetOwnProxy("localhost", static_cast<uint32_t>(proxy_.Port()), 1);
  CHostAddress destination("192.0.2.10", 8921);
  destination.Resolve();  // so the proxy's lookup is the connect's only wait
  CClientConnection c(destination, FD_READ | FD_WRITE, StoredRoute());
  PostedCall abort;
  abort.Post([&] { c.Abort(); });
  EXPECT_EQ(c.WriteLong(7), 0);
  EXPECT_TRUE(abort.Ran());
  EXPECT_TRUE(c.IsClosed());
  EXPECT_FALSE(proxy_.Accept(300ms).IsOpen());
}

// The socket layer reads no settings: a connection given no route goes
// straight, whatever proxy is stored (SetUp stores a usable one).
TEST_F(SocksPath, WithoutARouteTheConnectionGoesStraight) {
  Listener direct;
  std::vector<uint8_t> got;
  {
    PeerThread peer([&] {
      Peer p = direct.Accept();
      ASSERT_TRUE(p.IsOpen());
      got = p.ReadToClose(5s);
    });
    CClientConnection c(CHostAddress("127.0.0.1", direct.Port()), FD_READ | FD_WRITE);
    TimedCall watchdog(10s, [&] { c.Abort(); });
    c.WriteLong(7);
    c.Abort();
  }
  EXPECT_EQ(got, (std::vector<uint8_t>{0, 0, 0, 7}));
}

// Ports outside 1 to 65535 would be wrapped into another port: the proxy
// counts as not set and the connection goes direct.
TEST_F(SocksPath, AProxyPortOutOfRangeMeansNoProxy) {
  Listener direct;
  for (uint32_t port : {0u, 65536u, 70000u, 0xffffffffu}) {
    SetOwnProxy("127.0.0.1", port, 1);
    std::vector<uint8_t> got;
    {
      PeerThread peer([&] {
        Peer p = direct.Accept();
        ASSERT_TRUE(p.IsOpen()) << port;
        got = p.ReadToClose(5s);
      });
      CClientConnection c(CHostAddress("127.0.0.1", direct.Port()), FD_READ | FD_WRITE, StoredRoute());
      TimedCall watchdog(10s, [&] { c.Abort(); });
      c.WriteLong(7);
      c.Abort();
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{0, 0, 0, 7})) << port;
  }
}

}  // namespace
