// The layer's shared parts: start-up references, the hidden window, the
// handler table and the message pump.
#include <gtest/gtest.h>

#include <thread>

#include "host_address.h"
#include "net_support.h"
#include "pending_lookups.h"
#include "winsock_layer.h"
#include "winsock_user.h"

namespace {

using namespace nettest;

// A layer object that records what reaches it.
class Recorder : public CWinsockUser {
 public:
  void OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    ++calls;
    last = {window, message, wParam, lParam};
    if (throws) throw 42;
  }
  void Raise() { RaiseIfFailed(); }
  int calls = 0;
  struct {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  } last{};
  bool throws = false;
};

class Layer : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(HandlerCount(), 0); }
  void TearDown() override { EXPECT_EQ(HandlerCount(), 0); }
};

TEST_F(Layer, TheEleventhEntryFailsAndTheFirstTenStay) {
  Recorder objects[11];
  for (LayerHandle h = 1; h <= 10; ++h) AddHandler(h, &objects[h - 1], kSocketEvents);
  EXPECT_THROW(AddHandler(11, &objects[10], kSocketEvents), CWinsockErr);
  for (LayerHandle h = 1; h <= 10; ++h) EXPECT_EQ(FindHandler(h, kSocketEvents), &objects[h - 1]);
  EXPECT_EQ(FindHandler(11, kSocketEvents), nullptr);
  for (LayerHandle h = 1; h <= 10; ++h) RemoveHandler(h, kSocketEvents, &objects[h - 1]);
}

TEST_F(Layer, AddingAnEntryTwiceKeepsTheFirstObjectAndOneEntry) {
  Recorder first, second;
  AddHandler(7, &first, kLookupCompletion);
  AddHandler(7, &second, kLookupCompletion);
  EXPECT_EQ(HandlerCount(), 1);
  EXPECT_EQ(FindHandler(7, kLookupCompletion), &first);
  // The same handle of the other kind is an entry of its own.
  AddHandler(7, &second, kSocketEvents);
  EXPECT_EQ(FindHandler(7, kSocketEvents), &second);
  RemoveHandler(7, kSocketEvents, &second);
  RemoveHandler(7, kLookupCompletion, &first);
}

TEST_F(Layer, RemovalMatchesTheObjectAndKeepsTheOrder) {
  Recorder a, b, c;
  AddHandler(1, &a, kSocketEvents);
  AddHandler(2, &b, kSocketEvents);
  AddHandler(3, &c, kSocketEvents);
  RemoveHandler(2, kSocketEvents, &a);  // not a's entry: stays
  EXPECT_EQ(FindHandler(2, kSocketEvents), &b);
  RemoveHandler(2, kSocketEvents, &b);
  EXPECT_EQ(HandlerCount(), 2);
  EXPECT_EQ(FindHandler(1, kSocketEvents), &a);
  EXPECT_EQ(FindHandler(3, kSocketEvents), &c);
  RemoveHandler(1, kSocketEvents, &a);
  RemoveHandler(3, kSocketEvents, &c);
}

#if defined(_WIN64)
// Sockets are 64-bit handles here; on 32-bit Windows there is no wider half.
TEST_F(Layer, HandlesKeepTheirFullWidth) {
  Recorder low, high;
  const LayerHandle wide = (static_cast<LayerHandle>(1) << 40) | 5;
  AddHandler(5, &low, kSocketEvents);
  AddHandler(wide, &high, kSocketEvents);
  EXPECT_EQ(FindHandler(wide, kSocketEvents), &high);
  SendMessageA(HiddenWindow(), WM_SOCKET_EVENT, wide, 1);
  EXPECT_EQ(high.calls, 1);
  EXPECT_EQ(low.calls, 0);
  RemoveHandler(5, kSocketEvents, &low);
  RemoveHandler(wide, kSocketEvents, &high);
}
#endif

TEST_F(Layer, MessagesReachTheEntryOfTheirKindWithAllFourArguments) {
  Recorder sockets, lookups;
  AddHandler(9, &sockets, kSocketEvents);
  AddHandler(9, &lookups, kLookupCompletion);
  HWND window = HiddenWindow();
  EXPECT_EQ(SendMessageA(window, WM_SOCKET_EVENT, 9, MAKELPARAM(FD_READ, 0)), 0);
  EXPECT_EQ(sockets.calls, 1);
  EXPECT_EQ(sockets.last.window, window);
  EXPECT_EQ(sockets.last.message, WM_SOCKET_EVENT);
  EXPECT_EQ(sockets.last.wParam, 9u);
  EXPECT_EQ(sockets.last.lParam, MAKELPARAM(FD_READ, 0));
  EXPECT_EQ(lookups.calls, 0);
  SendMessageA(window, WM_LOOKUP_DONE, 9, 0);
  EXPECT_EQ(lookups.calls, 1);
  RemoveHandler(9, kSocketEvents, &sockets);
  RemoveHandler(9, kLookupCompletion, &lookups);
}

TEST_F(Layer, AMessageForAnUnknownHandleIsConsumed) {
  Recorder object;
  EXPECT_EQ(SendMessageA(HiddenWindow(), WM_SOCKET_EVENT, 4242, MAKELPARAM(FD_READ, 0)), 0);
  EXPECT_EQ(SendMessageA(HiddenWindow(), WM_LOOKUP_DONE, 4242, 0), 0);
  EXPECT_EQ(object.calls, 0);
}

TEST_F(Layer, AFailureInAHandlerStaysWithItsObjectAndNeverCrossesTheWindow) {
  Recorder object;
  object.throws = true;
  AddHandler(3, &object, kSocketEvents);
  EXPECT_EQ(SendMessageA(HiddenWindow(), WM_SOCKET_EVENT, 3, 0), 0);
  EXPECT_EQ(object.calls, 1);
  EXPECT_THROW(object.Raise(), CWinsockErr);
  EXPECT_THROW(object.Raise(), CWinsockErr);  // it stays
  RemoveHandler(3, kSocketEvents, &object);
}

TEST_F(Layer, TheHiddenWindowIgnoresCloseAndIsMessageOnly) {
  Recorder object;
  HWND window = HiddenWindow();
  ASSERT_NE(window, nullptr);
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  EXPECT_STREQ(name, "OrlensWindow");
  SendMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(window));
  // Among the message-only windows of its class: other test processes on
  // the same desktop have one each, so this one need not be the first.
  bool messageOnly = false;
  for (HWND w = FindWindowExA(HWND_MESSAGE, nullptr, "OrlensWindow", nullptr); w != nullptr && !messageOnly;
       w = FindWindowExA(HWND_MESSAGE, w, "OrlensWindow", nullptr))
    messageOnly = w == window;
  EXPECT_TRUE(messageOnly);
  EXPECT_FALSE(IsWindowVisible(window));
}

TEST_F(Layer, TheLastObjectCleansUpAndTheNextReusesTheWindow) {
  ASSERT_EQ(CWinsockUser::StartupReferences(), 0);
  HWND first;
  {
    CHostAddress a("127.0.0.1", 1);
    CHostAddress copy(a);
    EXPECT_EQ(CWinsockUser::StartupReferences(), 2);
    first = HiddenWindow();
  }
  EXPECT_EQ(CWinsockUser::StartupReferences(), 0);
  CHostAddress next("127.0.0.1", 1);
  EXPECT_EQ(CWinsockUser::StartupReferences(), 1);
  EXPECT_EQ(HiddenWindow(), first);
  EXPECT_TRUE(IsWindow(first));
}

// A CBT hook that refuses every window. A function, not a lambda: a hook
// procedure has the system's calling convention, which on 32-bit Windows is
// not a lambda's.
LRESULT CALLBACK RefuseWindows(int code, WPARAM w, LPARAM l) {
  return code == HCBT_CREATEWND ? 1 : CallNextHookEx(nullptr, code, w, l);
}

// A thread whose windows cannot be made (a CBT hook refuses them) gets no
// layer object, and its failed start-up keeps no reference.
TEST_F(Layer, NoHiddenWindowMeansNoObjectAndNoReferenceKept) {
  ASSERT_EQ(CWinsockUser::StartupReferences(), 0);
  bool threw = false;
  int references = -1;
  std::thread other([&] {
    HHOOK hook = SetWindowsHookExA(WH_CBT, RefuseWindows, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    try {
      CHostAddress address("127.0.0.1", 1);
    } catch (const CWinsockErr&) {
      threw = true;
    }
    references = CWinsockUser::StartupReferences();
    UnhookWindowsHookEx(hook);
  });
  other.join();
  EXPECT_TRUE(threw);
  EXPECT_EQ(references, 0);
}

// Buy may run on another thread later (one at a time): that thread gets a
// window of its own, and its lookups complete there.
TEST_F(Layer, AnotherThreadGetsAWindowOfItsOwnAndItsWaitsEnd) {
  CHostAddress here("127.0.0.1", 1);
  HWND mine = HiddenWindow();
  HWND theirs = nullptr;
  DWORD owner = 0;
  DWORD otherId = 0;
  bool resolved = false;
  std::thread other([&] {
    CHostAddress address("127.0.0.1", 80);
    TimedCall watchdog(10s, [&] { address.Cancel(); });
    resolved = address.GetAddressLength() == 16;
    theirs = HiddenWindow();
    owner = GetWindowThreadProcessId(theirs, nullptr);
    otherId = GetCurrentThreadId();
    EXPECT_FALSE(watchdog.Ran()) << "the lookup on the other thread never completed";
  });
  other.join();
  EXPECT_TRUE(resolved);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(owner, otherId);
  EXPECT_EQ(GetWindowThreadProcessId(mine, nullptr), GetCurrentThreadId());
}

}  // namespace
