// The POSIX connection against a real loopback peer.
#include "client_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "loopback_peer.h"

namespace {

using namespace std::chrono_literals;

// Passed to each connection as the caller's own event mask.
constexpr long kReadWrite = 3;

// The member order matters: connection's initializer reads listener.Host(), so the listener must
// be built first. Destruction runs the other way, closing the peer and the connection before the
// listener goes.
struct Connected {
  LoopbackListener listener;
  CClientConnection connection{CHostAddress(listener.Host(), kServerPort), kReadWrite};
  PeerSocket peer;

  // The first write connects; the peer then takes the connection.
  void Open(const char* hello = "x") {
    // The write can finish before Accept runs because the kernel completes the handshake into the
    // listener's backlog. A failed ASSERT here leaves only Open, not the calling test.
    ASSERT_EQ(connection.Write(hello, static_cast<int>(std::strlen(hello))),
              static_cast<int>(std::strlen(hello)));
    peer = listener.Accept();
    ASSERT_TRUE(peer.IsOpen());
    // Takes the greeting off the stream, so the peer's next read starts with the bytes the test
    // itself sends.
    std::vector<char> got(std::strlen(hello));
    ASSERT_TRUE(peer.ReadExact(got.data(), got.size()));
  }
};

TEST(HostAddress, ResolvesDottedAndNamedHostsToIpv4WithPortInNetworkOrder) {
  struct Case { const char* host; int port; };
  // The third port is 74457, which keeps only its low 16 bits: 74457 - 65536 = 8921.
  for (Case c : {Case{"127.0.0.1", 8921}, Case{"localhost", 8921}, Case{"127.0.0.1", 65536 + 8921}}) {
    CHostAddress address(c.host, c.port);
    sockaddr_in a = address.Resolve();
    EXPECT_EQ(a.sin_family, AF_INET) << c.host;
    EXPECT_EQ(a.sin_port, htons(8921)) << c.host;
    EXPECT_EQ(a.sin_addr.s_addr, htonl(0x7f000001)) << c.host;
    EXPECT_EQ(address.GetAddressLength(), static_cast<int>(sizeof(sockaddr_in)));
  }
}

TEST(HostAddress, CancelledBeforeResolutionGivesZeroAddressAndLength) {
  CHostAddress address("127.0.0.1", 8921);
  address.Cancel();
  sockaddr_in a = address.Resolve();
  sockaddr_in zero{};
  // Compares the whole structure, so the family and port must be zero as well as the address.
  EXPECT_EQ(std::memcmp(&a, &zero, sizeof(a)), 0);
  EXPECT_EQ(address.GetAddressLength(), 0);
}

TEST(ClientConnection, AsksForConnectEventsBesideTheCallers) {
  CClientConnection connection(CHostAddress("127.0.0.1", 8921), kReadWrite);
  // The caller's 3 with one further bit, 16, gives 19.
  EXPECT_EQ(connection.EventMask(), 19);
}

TEST(ClientConnection, WriteLongPutsBigEndianBytesOnTheWire) {
  Connected c;
  c.Open();
  EXPECT_EQ(c.connection.WriteLong(1), 4);
  EXPECT_EQ(c.connection.WriteLong(-2), 4);
  unsigned char got[8];
  ASSERT_TRUE(c.peer.ReadExact(got, 8));
  // In two's complement 1 is 00000001 and -2 is fffffffe, each sent high byte first.
  const unsigned char want[8] = {0, 0, 0, 1, 0xff, 0xff, 0xff, 0xfe};
  EXPECT_EQ(std::memcmp(got, want, 8), 0);
}

TEST(ClientConnection, ReadLongCollectsAnIntegerSplitAcrossSegments) {
  Connected c;
  c.Open();
  // The integers arrive one byte at a time, so a ReadLong that took a single receive for a whole
  // integer would fail. Declared after c, the thread is joined before c is destroyed.
  std::jthread peer([&] {
    c.peer.WriteIntSplit(0x01020304);
    c.peer.WriteIntSplit(-3);
  });
  int32_t first = 0, second = 0;
  c.connection.ReadLong(first);
  c.connection.ReadLong(second);
  EXPECT_EQ(first, 0x01020304);
  EXPECT_EQ(second, -3);
}

TEST(ClientConnection, PeerClosingInsideAnIntegerFails) {
  Connected c;
  c.Open();
  // Two of the four bytes arrive, then the stream ends. The length is explicit because the data
  // starts with a zero byte.
  c.peer.WriteAll("\0\1", 2);
  c.peer.Close();
  int32_t value = 7;
  EXPECT_THROW(c.connection.ReadLong(value), CWinsockErr);
}

TEST(ClientConnection, ReadDeliversOneReceiveWithinCapacityAndTerminatesIt) {
  Connected c;
  c.Open();
  c.peer.WriteAll("hello world", 11);
  char buffer[16];
  std::memset(buffer, '#', sizeof(buffer));
  // A capacity of 1 has room only for the terminator, so nothing is taken from the stream: the
  // next read still starts at the h.
  EXPECT_EQ(c.connection.Read(buffer, 1), 0);
  EXPECT_EQ(buffer[0], 0);
  // Capacity 6 is five characters and the terminator; the other six of the eleven bytes stay for
  // the next read.
  EXPECT_EQ(c.connection.Read(buffer, 6), 5);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(c.connection.Read(buffer, 16), 6);
  EXPECT_STREQ(buffer, " world");
}

TEST(ClientConnection, ReadAfterPeerCloseReturnsZeroEveryTimeWithoutWaiting) {
  Connected c;
  c.Open();
  c.peer.Close();
  // A non-zero first byte shows that Read itself wrote the terminator.
  char buffer[8] = "garbage";
  EXPECT_EQ(c.connection.Read(buffer, 8), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_TRUE(c.connection.IsPeerClosed());
  EXPECT_EQ(c.connection.Read(buffer, 8), 0);
  // The peer's close is tracked apart from the connection's own, which only this side's action
  // sets.
  EXPECT_FALSE(c.connection.IsClosed());
}

TEST(ClientConnection, WriteAfterPeerCloseFails) {
  Connected c;
  c.Open();
  c.peer.Close();
  std::vector<char> block(1 << 16, 'x');
  // The first writes after the close may still succeed, since the kernel accepts them before the
  // peer's reset arrives. Up to 100 blocks of 64 KiB give the error time to show.
  EXPECT_THROW(for (int i = 0; i < 100; ++i) c.connection.Write(block.data(), 1 << 16), CWinsockErr);
}

TEST(ClientConnection, RefusedDestinationFailsInTheFirstWrite) {
  LoopbackListener bound(false);  // bound, not listening: connections are refused
  CClientConnection connection(CHostAddress(bound.Host(), kServerPort), kReadWrite);
  // The constructor does not connect, so the refusal surfaces here.
  EXPECT_THROW(connection.Write("x", 1), CWinsockErr);
}

TEST(ClientConnection, AbortFromAnotherThreadEndsAWaitingRead) {
  Connected c;
  c.Open();
  std::jthread canceller([&] {
    // Gives the main thread time to enter Read, so that Abort meets a read already waiting.
    std::this_thread::sleep_for(100ms);
    c.connection.Abort();
  });
  char buffer[8] = "garbage";
  EXPECT_EQ(c.connection.Read(buffer, 8), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_TRUE(c.connection.IsClosed());
  // The connection object is still alive here, so the close the peer sees comes from Abort and not
  // from a destructor.
  EXPECT_TRUE(c.peer.WaitForClose());
  EXPECT_EQ(c.connection.Read(buffer, 8), 0);
}

TEST(ClientConnection, AbortFromAnotherThreadEndsABlockedWrite) {
  Connected c;
  c.Open();  // the peer never reads again, so a large write fills the buffers
  std::vector<char> big(64 << 20, 'x');
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    c.connection.Abort();
  });
  int sent = c.connection.Write(big.data(), static_cast<int>(big.size()));
  // An aborted write returns a short count instead of throwing, unlike a write to a closed peer.
  EXPECT_LT(sent, static_cast<int>(big.size()));
  EXPECT_TRUE(c.connection.IsClosed());
}

TEST(ClientConnection, AbortBeforeFirstUseNeverConnects) {
  LoopbackListener listener;
  CClientConnection connection(CHostAddress(listener.Host(), kServerPort), kReadWrite);
  connection.Abort();
  EXPECT_EQ(connection.Write("x", 1), 0);
  char buffer[4];
  EXPECT_EQ(connection.Read(buffer, 4), 0);
  int32_t value = 5;
  connection.ReadLong(value);
  // An aborted ReadLong overwrites the caller's 5 with 0 and does not throw.
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(listener.Accept(300ms).IsOpen());
}

}  // namespace
