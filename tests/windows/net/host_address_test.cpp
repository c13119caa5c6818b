// Host lookups through the hidden window, against Wine's real resolver.
#include <gtest/gtest.h>

#include <cstring>

#include "host_address.h"
#include "host_entry.h"
#include "net_support.h"
#include "pending_lookups.h"
#include "winsock_layer.h"

namespace {

using namespace nettest;

class HostLookup : public testing::Test {
 protected:
  void TearDown() override {
    // Every lookup's answer arrives and frees its buffer.
    EXPECT_TRUE(PumpUntil([] { return PendingLookupCount() == 0; }));
    EXPECT_EQ(HandlerCount(), 0);
  }
};

struct Resolved {
  const char* host;
  const char* address;
};

TEST_F(HostLookup, DottedAddressesAndLocalhostResolve) {
  for (Resolved c : {Resolved{"127.0.0.2", "127.0.0.2"}, Resolved{"192.0.2.10", "192.0.2.10"},
                     Resolved{"127.0.0.1", "127.0.0.1"}, Resolved{"localhost", "127.0.0.1"}}) {
    CHostAddress address(c.host, 8921);
    TimedCall watchdog(10s, [&] { address.Cancel(); });
    sockaddr_in a = address.Resolve();
    EXPECT_FALSE(watchdog.Ran()) << c.host;
    EXPECT_EQ(a.sin_family, AF_INET) << c.host;
    EXPECT_EQ(a.sin_addr.s_addr, inet_addr(c.address)) << c.host;
    EXPECT_EQ(a.sin_port, htons(8921)) << c.host;
    EXPECT_EQ(address.GetAddressLength(), 16) << c.host;
  }
}

// A dotted address is taken as it is: no lookup, so no wait on a name
// server (a reverse lookup took seconds where that server is slow). A
// cancel posted before Resolve would run during any wait; it does not.
TEST_F(HostLookup, ADottedAddressIsTakenWithoutALookup) {
  for (const char* host : {"127.0.0.2", "192.0.2.10", "10.1.2.3"}) {
    CHostAddress address(host, 8921);
    PostedCall cancel;
    cancel.Post([&] { address.Cancel(); });
    const sockaddr_in a = address.Resolve();
    EXPECT_FALSE(address.IsCancelled()) << host << ": Resolve waited";
    EXPECT_EQ(a.sin_addr.s_addr, inet_addr(host)) << host;
    EXPECT_EQ(a.sin_port, htons(8921)) << host;
    EXPECT_EQ(address.GetAddressLength(), 16) << host;
    EXPECT_EQ(PendingLookupCount(), 0) << host;
    EXPECT_TRUE(PumpUntil([&] { return address.IsCancelled(); })) << host;  // the posted call ran later
  }
}

TEST_F(HostLookup, OnlyTheLow16BitsOfThePortAreUsed) {
  CHostAddress address("127.0.0.1", 0x10000 + 8921);
  EXPECT_EQ(address.Resolve().sin_port, htons(8921));
}

TEST_F(HostLookup, AnUnknownNameFails) {
  CHostAddress address("no-such-host.invalid", 8921);
  TimedCall watchdog(10s, [&] { address.Cancel(); });
  EXPECT_THROW(address.Resolve(), CWinsockErr);
  EXPECT_FALSE(watchdog.Ran());
}

TEST_F(HostLookup, ASecondResolveNeedsNoLookupAndCopiesKeepTheResolution) {
  CHostAddress address("localhost", 80);
  sockaddr_in first = address.Resolve();
  // A posted message that would cancel any lookup wait: none happens.
  CHostAddress copy(address);
  sockaddr_in again = copy.Resolve();
  EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0);
  EXPECT_EQ(PendingLookupCount(), 0);
}

// A message handled during the lookup wait cancels it, as the progress
// dialog's Cancel does; it was queued before the lookup's answer, so it
// comes first.
TEST_F(HostLookup, CancelDuringTheLookupEndsTheWaitWithAZeroAddress) {
  CHostAddress address("localhost", 80);
  PostedCall cancel;
  cancel.Post([&] { address.Cancel(); });
  sockaddr_in a = address.Resolve();
  sockaddr_in zero{};
  EXPECT_EQ(std::memcmp(&a, &zero, sizeof a), 0);
  EXPECT_EQ(address.GetAddressLength(), 0);
  EXPECT_TRUE(address.IsCancelled());
  address.Cancel();  // twice is nothing
}

// The cancelled lookup still writes its host entry and posts its answer
// (Wine's cancel does nothing): the buffer must outlive the object.
TEST_F(HostLookup, ACancelledLookupsBufferLivesUntilItsAnswerAfterTheObjectIsGone) {
  {
    auto* address = new CHostAddress("localhost", 80);
    PostedCall cancel;
    cancel.Post([&] { address->Cancel(); });
    address->Resolve();
    EXPECT_EQ(PendingLookupCount(), 1);
    delete address;
  }
  EXPECT_TRUE(PumpUntil([] { return PendingLookupCount() == 0; }));
}

}  // namespace

namespace {

TEST(HostEntry, OnlyAnIPv4EntryWithAnAddressGivesOne) {
  in_addr address{};
  address.s_addr = 0x01020304;
  char first[4] = {127, 0, 0, 9};
  char* list[] = {first, nullptr};
  char* empty[] = {nullptr};
  hostent good{};
  good.h_addrtype = AF_INET;
  good.h_length = 4;
  good.h_addr_list = list;
  hostent none = good;
  none.h_addr_list = empty;
  hostent noList = good;
  noList.h_addr_list = nullptr;
  hostent ipv6 = good;
  ipv6.h_addrtype = AF_INET6;
  hostent wide = good;
  wide.h_length = 16;
  const hostent* bads[] = {&none, &noList, &ipv6, &wide, nullptr};
  for (const hostent* bad : bads) {
    EXPECT_FALSE(FirstIPv4Address(bad, &address));
    EXPECT_EQ(address.s_addr, 0x01020304u);  // untouched
  }
  EXPECT_TRUE(FirstIPv4Address(&good, &address));
  EXPECT_EQ(address.s_addr, inet_addr("127.0.0.9"));
}

}  // namespace
