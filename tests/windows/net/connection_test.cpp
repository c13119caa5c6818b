// Stream sockets and client connections against real loopback peers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "client_connection.h"
#include "net_support.h"
#include "pending_lookups.h"
#include "support/product_root_test.h"
#include "winsock_layer.h"

namespace {

using namespace nettest;

// A socket that never connects, to feed its events by hand.
class BareSocket : public CStreamSocket {
 public:
  // Asks for the close event too, which client connections leave out of their mask.
  BareSocket() { SetEventMask(FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE); }
  // Turns the throw into a value that the table of cases can compare. Exceptions of other types
  // still pass through.
  bool Failed() {
    try {
      RaiseIfFailed();
      return false;
    } catch (const CWinsockErr&) {
      return true;
    }
  }

 protected:
  // Marks the connect as started without making one, so the socket's events come only from the
  // test.
  void Connect() override { SetState(kConnectStarted); }
};

// One event as Winsock would report it. The state is compared as a whole, so a bit set beyond
// those listed fails the case.
struct EventCase {
  int event, error;
  int state;  // bits set afterwards
  bool fails;
};

TEST(SocketEvents, EachEventSetsItsBitOrFails) {
  // A failed connect still sets kWritable, while a failed read, write or close sets no bit. Events
  // the socket does not handle, such as FD_OOB, count as failures even with error 0.
  const EventCase cases[] = {
      {FD_READ, 0, CStreamSocket::kReadable, false},     {FD_READ, 10053, 0, true},
      {FD_WRITE, 0, CStreamSocket::kWritable, false},    {FD_WRITE, 10053, 0, true},
      {FD_CONNECT, 0, CStreamSocket::kWritable, false},  {FD_CONNECT, 10061, CStreamSocket::kWritable, true},
      {FD_CLOSE, 0, CStreamSocket::kPeerClosed, false},  {FD_CLOSE, 10054, 0, true},
      {FD_OOB, 0, 0, true},                              {64, 0, 0, true},
  };
  for (const EventCase& c : cases) {
    // A new socket for each case, so that bits or a failure from one do not carry over to the
    // next.
    BareSocket s;
    s.PrepareAsync();
    // Sending returns only after the event is handled. The reply macro packs the event into the
    // low word and the error into the high word.
    SendMessageA(HiddenWindow(), WM_SOCKET_EVENT, s.Socket(), WSAMAKESELECTREPLY(c.event, c.error));
    EXPECT_EQ(s.State(), c.state) << c.event << "/" << c.error;
    EXPECT_EQ(s.Failed(), c.fails) << c.event << "/" << c.error;
  }
}

TEST(SocketEvents, AFailedEventFailsTheOperationThatWaits) {
  BareSocket s;
  s.PrepareAsync();
  // Posted rather than sent, so the event stays in the queue until the wait inside Write
  // dispatches it.
  PostMessageA(HiddenWindow(), WM_SOCKET_EVENT, s.Socket(), WSAMAKESELECTREPLY(FD_CONNECT, WSAECONNREFUSED));
  EXPECT_THROW(s.Write("x", 1), CWinsockErr);
}

TEST(SocketEvents, ASocketLeavesTheTableWhenDestroyed) {
  {
    BareSocket s;
    s.PrepareAsync();
    // Events are routed by socket handle and kind; an entry left behind would lead to a destroyed
    // object.
    EXPECT_EQ(FindHandler(s.Socket(), kSocketEvents), &s);
  }
  EXPECT_EQ(HandlerCount(), 0);
}

class Connection : public wintest::ProductRootTest {
 protected:
  void SetUp() override {
    wintest::ProductRootTest::SetUp();
    UseDirectConnections();
  }
  void TearDown() override {
    // A lookup can outlast its connection. Pumping until none is pending keeps a late answer from
    // reaching into the next test.
    EXPECT_TRUE(PumpUntil([] { return PendingLookupCount() == 0; }));
    EXPECT_EQ(HandlerCount(), 0);
    wintest::ProductRootTest::TearDown();
  }
  std::unique_ptr<CClientConnection> To(int port, const char* host = "127.0.0.1") {
    return std::make_unique<CClientConnection>(CHostAddress(host, port), FD_READ | FD_WRITE);
  }
  // Declared before listener_, so Winsock is set up before the listener's socket is made and
  // released after it is gone.
  WinsockForTest winsock_;
  Listener listener_;
};

// 19 is FD_READ 1 + FD_WRITE 2 + FD_CONNECT 16. To() passes only the first two, so the connection
// adds the third itself.
TEST_F(Connection, AsksForReadWriteAndConnectEvents) { EXPECT_EQ(To(1)->EventMask(), 19); }

TEST_F(Connection, ARefusedDestinationFailsInTheFirstWrite) {
  Listener refusing(false);
  auto c = To(refusing.Port());
  // Should the call hang, Abort ends its wait and the test fails instead of blocking. Ran()
  // staying false shows that the write ended by itself.
  TimedCall watchdog(10s, [&] { c->Abort(); });
  EXPECT_THROW(c->Write("x", 1), CWinsockErr);
  EXPECT_FALSE(watchdog.Ran());
}

// A connection whose lookup fails never started a connect; its socket is
// closed all the same.
TEST_F(Connection, TheSocketIsClosedWhenTheLookupFailed) {
  SOCKET s;
  {
    // Names under .invalid are reserved and never resolve.
    CClientConnection c(CHostAddress("no-such-host.invalid", 8921), FD_READ | FD_WRITE);
    s = c.Socket();
    TimedCall watchdog(10s, [&] { c.Abort(); });
    EXPECT_THROW(c.Write("x", 1), CWinsockErr);
    int type = 0;
    int size = sizeof type;
    // Success means the handle is still a socket: the failed lookup did not close it, so closing
    // is left to the destructor.
    EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size), 0);
  }
  int type = 0;
  int size = sizeof type;
  // Asked at once, before a new socket could be given the same handle value.
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(Connection, BytesGoBothWaysAndWriteLongIsBigEndian) {
  std::vector<uint8_t> seen;
  PeerThread peer([&] {
    Peer p = listener_.Accept();
    uint8_t in[9];
    ASSERT_TRUE(p.ReadExact(in, 9));
    seen.assign(in, in + 9);
    // The length is given because the data contains zero bytes. The first four, 00 00 01 02, read
    // as 0x102 or 258; the other five are the text.
    p.WriteAll("\x00\x00\x01\x02hello", 9);
    p.ReadToClose(10s);
  });
  auto c = To(listener_.Port());
  TimedCall watchdog(10s, [&] { c->Abort(); });
  EXPECT_EQ(c->WriteLong(1), 4);
  EXPECT_EQ(c->Write("abcde", 5), 5);
  int32_t value = 0;
  c->ReadLong(value);
  EXPECT_EQ(value, 0x102);
  char buffer[16];
  int got = 0;
  // A stream may deliver the five letters in pieces, so reading goes on until all are there. Each
  // Read ends its bytes with a zero, which the string comparison below needs.
  while (got < 5) {
    int n = c->Read(buffer + got, static_cast<int>(sizeof buffer) - got);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_STREQ(buffer, "hello");
  c.reset();
  // The peer filled seen before it replied, and that reply has been read. WriteLong(1) went out as
  // 00 00 00 01.
  EXPECT_EQ(seen, (std::vector<uint8_t>{0, 0, 0, 1, 'a', 'b', 'c', 'd', 'e'}));
  EXPECT_FALSE(watchdog.Ran());
}

// A closed socket's events still queued when a new socket gets its handle
// value (the second purchase of a run, with no wait in between) are not the
// new one's: a stale close would end its first read with nothing.
TEST_F(Connection, EventsQueuedForAnEarlierSocketOfTheSameHandleAreNotItsOwn) {
  PeerThread peer([&] {
    Peer p = listener_.Accept();
    uint8_t in[4];
    ASSERT_TRUE(p.ReadExact(in, 4));
    p.WriteAll("\x00\x00\x00\x07", 4);
    p.ReadToClose(10s);
  });
  auto c = To(listener_.Port());
  for (int event : {FD_CLOSE, FD_READ})
    ASSERT_TRUE(PostMessageA(RequireHiddenWindow(), WM_SOCKET_EVENT, c->Socket(), WSAMAKESELECTREPLY(event, 0)));
  TimedCall watchdog(10s, [&] { c->Abort(); });
  EXPECT_EQ(c->WriteLong(1), 4);
  int32_t value = 0;
  EXPECT_NO_THROW(c->ReadLong(value));
  EXPECT_EQ(value, 7);
  EXPECT_FALSE(c->IsPeerClosed());
  c.reset();
  EXPECT_FALSE(watchdog.Ran());
}

TEST_F(Connection, ReadLongCollectsBytesThatComeOneAtATime) {
  PeerThread peer([&] {
    Peer p = listener_.Accept();
    uint8_t in[1];
    ASSERT_TRUE(p.ReadExact(in, 1));
    // The pauses make the bytes arrive apart, so a ReadLong that took a single short read as the
    // whole number would fail. The first byte, 0x12, ends up highest.
    for (char b : {'\x12', '\x34', '\x56', '\x78'}) {
      p.WriteAll(&b, 1);
      std::this_thread::sleep_for(50ms);
    }
    p.ReadToClose(10s);
  });
  auto c = To(listener_.Port());
  TimedCall watchdog(10s, [&] { c->Abort(); });
  // The first write is what makes the connection; the peer waits for this byte before it answers.
  c->Write("x", 1);
  int32_t value = 0;
  c->ReadLong(value);
  EXPECT_EQ(value, 0x12345678);
  EXPECT_FALSE(watchdog.Ran());
}

TEST_F(Connection, ReadWithCapacityOneReceivesNothing) {
  PeerThread peer([&] {
    Peer p = listener_.Accept();
    uint8_t in[1];
    ASSERT_TRUE(p.ReadExact(in, 1));
    p.WriteAll("ok", 2);
    p.ReadToClose(10s);
  });
  auto c = To(listener_.Port());
  TimedCall watchdog(10s, [&] { c->Abort(); });
  c->Write("x", 1);
  char buffer[4] = {'#', '#', '#', '#'};
  // Read keeps one place for the closing zero, so a capacity of 1 leaves room for no data. The '#'
  // marks show that only the first place was written.
  EXPECT_EQ(c->Read(buffer, 1), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], '#');
  int32_t rest = 0;
  EXPECT_EQ(c->Read(buffer, 3), 2);  // nothing was taken off the stream
  EXPECT_STREQ(buffer, "ok");
  (void)rest;
  EXPECT_FALSE(watchdog.Ran());
}

TEST_F(Connection, APeerCloseEndsReadsWithAnEmptyBufferAndReadLongFails) {
  PeerThread peer([&] {
    Peer p = listener_.Accept();
    uint8_t in[1];
    ASSERT_TRUE(p.ReadExact(in, 1));
    p.WriteAll("\x00\x00", 2);
    p.Close();
  });
  auto c = To(listener_.Port());
  TimedCall watchdog(10s, [&] { c->Abort(); });
  c->Write("x", 1);
  int32_t value = -1;
  // The two bytes are consumed by the failed call, so the reads that follow find only the end of
  // the stream.
  EXPECT_THROW(c->ReadLong(value), CWinsockErr);  // two bytes, then the end
  char buffer[8] = {'#'};
  EXPECT_EQ(c->Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(c->Read(buffer, sizeof buffer), 0);  // at once, without FD_CLOSE
  // A close by the peer is not an abort: IsClosed() turns true only for this side's own.
  EXPECT_FALSE(c->IsClosed());
  EXPECT_FALSE(watchdog.Ran());
}

TEST_F(Connection, AbortDuringTheDestinationsLookupEndsTheFirstWrite) {
  // A name instead of an address, so that there is a lookup to interrupt.
  auto c = std::make_unique<CClientConnection>(CHostAddress("localhost", listener_.Port()), FD_READ | FD_WRITE);
  // Queued before the lookup's answer, so it runs inside the lookup wait.
  PostedCall abort;
  abort.Post([&] { c->Abort(); });
  // An abort is no failure: the write returns 0 bytes and does not throw. No connect may reach the
  // listener afterwards either.
  EXPECT_EQ(c->Write("x", 1), 0);
  EXPECT_TRUE(abort.Ran());
  EXPECT_TRUE(c->IsClosed());
  EXPECT_FALSE(listener_.Accept(300ms).IsOpen());
  c.reset();  // the lookup's late answer must find its buffer alive
}

TEST_F(Connection, AbortDuringAReadWaitReturnsZeroWithAnEmptyBuffer) {
  PeerThread peer([&] {
    Peer p = listener_.Accept();
    p.ReadToClose(10s);
  });
  auto c = To(listener_.Port());
  c->Write("x", 1);
  TimedCall abort(200ms, [&] { c->Abort(); });
  char buffer[8] = {'#'};
  EXPECT_EQ(c->Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_TRUE(abort.Ran());
  EXPECT_TRUE(c->IsClosed());
  int32_t value = -1;
  // Unlike after a peer's close, ReadLong does not throw on an aborted connection; it sets the
  // value to 0.
  c->ReadLong(value);  // closed: at once, no failure
  EXPECT_EQ(value, 0);
  EXPECT_EQ(c->Write("y", 1), 0);
}

TEST_F(Connection, AbortDuringAWriteWaitReturnsWithoutSendingTheRest) {
  std::vector<uint8_t> got;
  PeerThread peer([&] {
    Peer p = listener_.Accept();
    std::this_thread::sleep_for(1500ms);  // reads nothing while the client fills the buffers
    got = p.ReadToClose(10s);
  });
  auto c = To(listener_.Port());
  // 64 << 20 is 67108864 bytes, meant to be far more than the socket buffers hold, so that Write
  // has to wait while the peer is not reading.
  std::vector<char> big(64 << 20, 'z');
  TimedCall abort(500ms, [&] { c->Abort(); });
  // Returns the bytes sent up to the abort, which must be fewer than the whole.
  int sent = c->Write(big.data(), static_cast<int>(big.size()));
  EXPECT_TRUE(abort.Ran());
  EXPECT_TRUE(c->IsClosed());
  EXPECT_LT(sent, static_cast<int>(big.size()));
  c.reset();
}

// Non-blocking sends take a large buffer in parts: the rest follows.
TEST_F(Connection, ALargeWriteArrivesWhole) {
  const int size = 8 << 20;
  std::vector<uint8_t> got(size);
  bool whole = false;
  PeerThread peer([&] {
    Peer p = listener_.Accept();
    whole = p.ReadExact(got.data(), size, 20s);
    p.WriteAll("k", 1);
    p.ReadToClose(10s);
  });
  std::vector<char> big(size);
  // i * 7 alone repeats every 256 bytes. The second term shifts it, so a lost or doubled block
  // shows: byte 0 is 0, byte 256 is 1793, which is 1 as a char.
  for (int i = 0; i < size; ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  auto c = To(listener_.Port());
  TimedCall watchdog(20s, [&] { c->Abort(); });
  EXPECT_EQ(c->Write(big.data(), size), size);
  char ack[2];
  // Two places, for the byte and its closing zero. The peer answers only after its ReadExact, so
  // got and whole are settled from here on.
  EXPECT_EQ(c->Read(ack, sizeof ack), 1);  // the peer has all of it
  c.reset();
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::memcmp(got.data(), big.data(), size), 0);
  EXPECT_FALSE(watchdog.Ran());
}

// The host window's procedure. A function, not a lambda: a window procedure
// has the system's calling convention, which on 32-bit Windows is not a
// lambda's.
bool hostHandled = false;
LRESULT CALLBACK HostWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_APP + 5) {
    hostHandled = true;
    return 0;
  }
  return DefWindowProcA(w, m, wp, lp);
}

// The host's window keeps working while a connection waits.
TEST_F(Connection, AMessagePostedToAHostWindowIsHandledDuringAWait) {
  bool& handled = hostHandled;
  // The flag is global and would keep its value when the test is repeated in one process.
  handled = false;
  WNDCLASSA wc{};
  wc.lpfnWndProc = HostWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "CartwellHostWindow";
  RegisterClassA(&wc);
  HWND host = CreateWindowExA(0, wc.lpszClassName, "host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                              wc.hInstance, nullptr);
  ASSERT_NE(host, nullptr);
  bool handledBeforeReply = false;
  PeerThread peer([&] {
    Peer p = listener_.Accept();
    uint8_t in[1];
    ASSERT_TRUE(p.ReadExact(in, 1));
    // Posted from the peer's thread to a window of the test's thread, so it is handled only if the
    // wait in Read dispatches messages. The sleep leaves time for that before the reply.
    PostMessageA(host, WM_APP + 5, 0, 0);
    std::this_thread::sleep_for(500ms);
    p.WriteAll("r", 1);
    p.ReadToClose(10s);
  });
  auto c = To(listener_.Port());
  TimedCall watchdog(10s, [&] { c->Abort(); });
  c->Write("x", 1);
  char buffer[4];
  // The reply comes only after the posted message, which the wait dispatches.
  EXPECT_EQ(c->Read(buffer, sizeof buffer), 1);
  // Copied right after Read, before any later message handling could set the flag.
  handledBeforeReply = handled;
  EXPECT_TRUE(handledBeforeReply);
  c.reset();
  DestroyWindow(host);
  EXPECT_FALSE(watchdog.Ran());
}

TEST_F(Connection, AQuitTakenByAWaitEndsItAsAnAbortAndIsPostedAgain) {
  PeerThread peer([&] {
    Peer p = listener_.Accept();
    p.ReadToClose(5s);
  });
  auto c = To(listener_.Port());
  c->Write("x", 1);
  // PostQuitMessage acts on the calling thread's queue, so this call has to run on the waiting
  // thread, inside the wait of Read.
  TimedCall quit(100ms, [] { PostQuitMessage(7); });
  char buffer[4];
  EXPECT_EQ(c->Read(buffer, sizeof buffer), 0);
  EXPECT_TRUE(c->IsClosed());
  EXPECT_TRUE(QuitPending());
  // The wait took WM_QUIT off the queue, so the host's own message loop would miss it. Posting it
  // again restores it with its exit code, 7.
  RepostPendingQuit();
  EXPECT_FALSE(QuitPending());
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
  c.reset();
}

}  // namespace
