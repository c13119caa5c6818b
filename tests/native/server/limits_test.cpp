// Limits that keep one client from taking the server from the others: the
// short limit on the request, connections and requests per client address,
// the drain limit after the answer, an accept path that sleeps while every
// slot is taken. Against the real process; clients pick their source address
// on loopback (127.0.0.x), so one test plays several client hosts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "authd_fixture.h"
#include "net/address_limits.h"
#include "wire/result_codes.h"

using namespace authd;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

// A client socket from a chosen source address, every wait bounded by poll.
class RawClient {
 public:
  RawClient(const std::string& server, const std::string& source = "") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    if (!source.empty()) {
      sockaddr_in from = address_of(source, 0);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
        throw std::runtime_error("bind to " + source + " failed");
    }
    sockaddr_in to = address_of(server, kPort);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
      throw std::runtime_error("connect to " + server + " failed");
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // The next 32-bit integer, or nothing on close or after `limit`.
  std::optional<int32_t> read_int(std::chrono::milliseconds limit) {
    unsigned char b[4];
    size_t got = 0;
    auto end = SteadyClock::now() + limit;
    while (got < 4) {
      if (!readable_before(end)) return std::nullopt;
      ssize_t n = ::recv(fd_, b + got, 4 - got, 0);
      if (n <= 0) return std::nullopt;
      got += static_cast<size_t>(n);
    }
    return static_cast<int32_t>(ReadU32(b));
  }

  // True when the server closes (or resets) the connection before `end`;
  // whatever it still sends is read and dropped.
  bool closed_before(SteadyClock::time_point end) {
    char buf[4096];
    for (;;) {
      if (!readable_before(end)) return false;
      ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0 && errno != EAGAIN && errno != EINTR) return true;
    }
  }

 private:
  static sockaddr_in address_of(const std::string& ip, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) != 1) throw std::runtime_error("bad address " + ip);
    return sa;
  }

  // Polls at least once, so that what has already arrived counts even when
  // `end` has passed.
  bool readable_before(SteadyClock::time_point end) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
      if (r > 0) return true;
      if ((r < 0 && errno != EINTR) || (r == 0 && left.count() <= 0)) return false;
    }
  }

  int fd_ = -1;
};

std::string be32(uint32_t v) {
  std::string s;
  PutU32(s, v);
  return s;
}

const std::string& good_request() {
  static const std::string r = frame_request(request_record(TestOrder{}));
  return r;
}

std::string catalog_db(const TempDir& dir) {
  std::string db = dir.file("ledger.db");
  if (authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code != 0)
    throw std::runtime_error("catalog add failed");
  return db;
}

// CPU time (user and system) the process has used, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces: count fields after its closing ')'.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

}  // namespace

// A client must send its whole request within the short request limit (5 s
// by default), however long --timeout is; after the request it has the
// ordinary limit again.
TEST(AuthdRequestLimit, ClientsThatDoNotSendTheirRequestAreClosedAfterTheLimit) {
  TempDir dir;
  AuthdServer server("127.0.0.131", catalog_db(dir), {"--timeout", "60"});
  const std::string request = good_request();
  const struct {
    const char* what;
    std::string sent;
  } cases[] = {
      {"nothing", ""},
      {"two bytes of the length", request.substr(0, 2)},
      {"half the request", request.substr(0, request.size() / 2)},
      {"all but the last byte", request.substr(0, request.size() - 1)},
  };
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const auto& c : cases) {
    clients.push_back(std::make_unique<RawClient>(server.address()));
    clients.back()->send(c.sent);
  }
  auto start = SteadyClock::now();
  // One more sends a byte every 300 ms: trickling must not stretch the limit.
  std::atomic<bool> trickler_closed{false};
  std::thread trickler([&] {
    RawClient c(server.address());
    for (size_t i = 0; i < request.size() - 1; ++i) {
      if (!c.send(request.substr(i, 1)) || c.closed_before(SteadyClock::now() + 300ms)) {
        trickler_closed = true;
        return;
      }
      if (SteadyClock::now() - start > 12s) return;
    }
  });
  // And one is slow after its request: card data 6 s after the key message.
  std::atomic<int32_t> slow_result{-1};
  std::thread slow([&] {
    WireClient c(server.address(), kPort, 20s);
    if (!c.send(request) || c.read_int() != 0) return;
    auto m = read_key_message(c);
    auto k = m ? CheckKeyMessage(*m, test_keys().op_public) : std::nullopt;
    if (!k) return;
    std::this_thread::sleep_for(6s);
    c.send(encrypt_card_data(k->enc, card_plaintext(TestOrder{})));
    slow_result = c.read_int().value_or(-1);
  });
  for (size_t i = 0; i < clients.size(); ++i)
    EXPECT_TRUE(clients[i]->closed_before(start + 10s)) << cases[i].what;
  trickler.join();
  slow.join();
  EXPECT_TRUE(trickler_closed) << "a client sending one byte every 300 ms kept its connection";
  EXPECT_EQ(slow_result.load(), kResultAuthorized) << "the request limit cut off the card data";
}

// Idle connections from one address take at most --max-per-address slots:
// a client from another address is served at once, and further connections
// from the first are closed at once.
TEST(AuthdAddressLimit, IdleConnectionsFromOneAddressLeaveRoomForOthers) {
  TempDir dir;
  AuthdServer server("127.0.0.132", catalog_db(dir),
                     {"--max-connections", "40", "--max-per-address", "8", "--request-timeout", "60",
                      "--timeout", "60", "--threads", "4"});
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<RawClient>(server.address(), "127.0.0.51"));
  // The server takes 8 of them and closes the other 32.
  auto end = SteadyClock::now() + 3s;
  int closed = 0;
  for (auto& c : idle) closed += c->closed_before(end) ? 1 : 0;
  EXPECT_EQ(closed, 32);

  auto r = run_purchase(server.address(), kPort, request_record(TestOrder{}), card_plaintext(TestOrder{}),
                        test_keys().op_public, 3s);
  EXPECT_EQ(r.result, kResultAuthorized) << "a client of another address was kept waiting: " << r.failure;

  RawClient more(server.address(), "127.0.0.51");
  EXPECT_TRUE(more.closed_before(SteadyClock::now() + 3s)) << "a ninth connection of one address was kept";
  RawClient other(server.address(), "127.0.0.52");
  other.send(good_request());
  EXPECT_EQ(other.read_int(3s), kReplyGoOn) << "another address was not served";
}

// With every slot taken the accept loops sleep until one is given back,
// instead of polling: the server then uses next to no CPU, and the next
// client is still taken up as soon as a slot frees.
TEST(AuthdAddressLimit, AServerWithEverySlotTakenStaysIdle) {
  TempDir dir;
  AuthdServer server("127.0.0.133", catalog_db(dir),
                     {"--threads", "32", "--max-connections", "2", "--request-timeout", "60", "--timeout", "60"});
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 2; ++i) idle.push_back(std::make_unique<RawClient>(server.address()));
  std::this_thread::sleep_for(300ms);
  long before = cpu_ticks(server.pid());
  std::this_thread::sleep_for(3s);
  long used = cpu_ticks(server.pid()) - before;
  long hz = sysconf(_SC_CLK_TCK);
  std::cout << "server CPU while full for 3 s: " << used * 1000 / hz << " ms\n";
  // Generous: an idle server uses none; polling loops used several hundred.
  EXPECT_LT(used * 1000 / hz, 100) << "the accept path spins while the slots are full";

  idle.pop_back();
  auto r = run_purchase(server.address(), kPort, request_record(TestOrder{}), card_plaintext(TestOrder{}),
                        test_keys().op_public, 5s);
  EXPECT_EQ(r.result, kResultAuthorized) << "a freed slot was not taken up: " << r.failure;
}

// A whole purchase on `holder`, up to its result; the connection stays open.
static void buy_and_keep_open(WireClient& holder) {
  ASSERT_TRUE(holder.send(good_request()));
  ASSERT_EQ(holder.read_int(), 0);
  auto m = read_key_message(holder);
  ASSERT_TRUE(m);
  auto k = CheckKeyMessage(*m, test_keys().op_public);
  ASSERT_TRUE(k);
  ASSERT_TRUE(holder.send(encrypt_card_data(k->enc, card_plaintext(TestOrder{}))));
  ASSERT_EQ(holder.read_int(), kResultAuthorized);
}

// After its last word the server reads what the client still sends for at
// most two seconds, however long --timeout is: a client that keeps the
// connection open without sending gives its slot back then. With one slot,
// the next client is served only once the first connection is closed.
TEST(AuthdDrain, AClientThatKeepsTheConnectionOpenLosesItAfterTheDrainLimit) {
  TempDir dir;
  AuthdServer server("127.0.0.134", catalog_db(dir), {"--timeout", "60", "--max-connections", "1", "--threads", "1"});
  const struct {
    const char* what;
    bool purchase;
  } cases[] = {{"after the result", true}, {"after a refused request", false}};
  for (const auto& c : cases) {
    WireClient holder(server.address(), kPort, 15s);
    if (c.purchase) {
      ASSERT_NO_FATAL_FAILURE(buy_and_keep_open(holder));
    } else {
      ASSERT_TRUE(holder.send(be32(10) + "zzzzzzzzzz"));
      ASSERT_EQ(holder.read_int(), kReplyMalformedRequest);
    }
    // `holder` stays open and sends nothing.
    auto r = server.buy(request_record(TestOrder{}), card_plaintext(TestOrder{}), 8s);
    EXPECT_EQ(r.result, kResultAuthorized) << c.what << ": the slot was held past the drain limit; " << r.failure;
  }
}

// The same limit for a client that goes on sending after its result, a
// little at a time and never closing: it is read and dropped until the
// limit, then the connection is closed and its slot taken by the next one.
TEST(AuthdDrain, AClientThatKeepsSendingAfterItsResultLosesTheConnectionAfterTheDrainLimit) {
  TempDir dir;
  AuthdServer server("127.0.0.140", catalog_db(dir), {"--timeout", "60", "--max-connections", "1", "--threads", "1"});
  WireClient holder(server.address(), kPort, 15s);
  ASSERT_NO_FATAL_FAILURE(buy_and_keep_open(holder));
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread trickle([&] {
    // 100 KB/s: under the byte limit for the whole time limit.
    auto until = std::chrono::steady_clock::now() + 12s;
    while (!stop && std::chrono::steady_clock::now() < until && holder.send(std::string(1024, 'x'))) {
      ++sent;
      std::this_thread::sleep_for(10ms);
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop = true;
      t.join();
    }
  } join{stop, trickle};
  auto r = server.buy(request_record(TestOrder{}), card_plaintext(TestOrder{}), 8s);
  EXPECT_EQ(r.result, kResultAuthorized) << "the slot was held past the drain limit; " << r.failure;
  EXPECT_GT(sent.load(), 20) << "the client's bytes after its result were not taken";
}

// An address that asks for more transactions than its bucket holds is
// refused with 20007 until the bucket refills; other addresses are not
// affected, and refused requests (unknown product) cost nothing.
TEST(AuthdRateLimit, RequestsBeyondTheBurstAreRefusedUntilTheBucketRefills) {
  TempDir dir;
  AuthdServer server("127.0.0.135", catalog_db(dir), {"--request-burst", "5", "--request-rate", "1"});
  auto first_reply = [&](const std::string& source, const std::string& request) {
    RawClient c(server.address(), source);
    c.send(request);
    return c.read_int(5s).value_or(-1);
  };
  TestOrder unknown;
  unknown.product = "Nothing";
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(first_reply("127.0.0.53", frame_request(request_record(unknown))), kReplyUnknownProduct);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(first_reply("127.0.0.53", good_request()), kReplyGoOn) << i;
  EXPECT_EQ(first_reply("127.0.0.53", good_request()), kReplyTooManyRequests);
  EXPECT_EQ(first_reply("127.0.0.53", good_request()), kReplyTooManyRequests);
  EXPECT_EQ(first_reply("127.0.0.54", good_request()), kReplyGoOn);
  auto r = server.buy(request_record(TestOrder{}), card_plaintext(TestOrder{}));
  EXPECT_EQ(r.result, kResultAuthorized) << r.failure;
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(first_reply("127.0.0.53", good_request()), kReplyGoOn) << "the bucket did not refill";
}

// The defaults (a burst of 60, then 10 a second) stop a client that asks
// for transactions as fast as it can.
TEST(AuthdRateLimit, TheDefaultsStopAFloodFromOneAddress) {
  TempDir dir;
  AuthdServer server("127.0.0.136", catalog_db(dir), {"--threads", "4"});
  int go_on = 0, refused = 0;
  auto begin = SteadyClock::now();
  for (int i = 0; i < 150; ++i) {
    RawClient c(server.address(), "127.0.0.55");
    c.send(good_request());
    auto reply = c.read_int(5s);
    go_on += reply == kReplyGoOn;
    refused += reply == kReplyTooManyRequests;
  }
  double seconds = std::chrono::duration<double>(SteadyClock::now() - begin).count();
  EXPECT_EQ(go_on + refused, 150);
  EXPECT_LE(go_on, 60 + static_cast<int>(10 * seconds) + 1) << "in " << seconds << " s";
  EXPECT_GT(refused, 0);
  auto r = server.buy(request_record(TestOrder{}), card_plaintext(TestOrder{}));
  EXPECT_EQ(r.result, kResultAuthorized) << "another address was refused: " << r.failure;
}

TEST(AuthdAddressTables, KeysTakeWholeIpv4AddressesAndIpv6Prefixes) {
  auto key = [](const char* a) { return AddressKey(asio::ip::make_address(a)); };
  EXPECT_EQ(key("127.0.0.1"), key("::ffff:127.0.0.1"));
  EXPECT_FALSE(key("127.0.0.1") == key("127.0.0.2"));
  EXPECT_EQ(key("2001:db8::1"), key("2001:db8::ffff:1"));  // one /64
  EXPECT_FALSE(key("2001:db8::1") == key("2001:db8:0:1::1"));
  EXPECT_FALSE(key("0.0.0.1") == key("::1"));
}

TEST(AuthdAddressTables, TheRateTableStaysBoundedAndForgetsTheLeastRecent) {
  using Clock = RequestRateLimiter::Clock;
  auto now = Clock::now();
  auto v4 = [](uint32_t n) { return AddressKey(asio::ip::address_v4(n)); };
  RequestRateLimiter limiter(1, 2, 3);
  EXPECT_TRUE(limiter.allow(v4(1), now));
  EXPECT_TRUE(limiter.allow(v4(1), now));
  EXPECT_FALSE(limiter.allow(v4(1), now));
  EXPECT_TRUE(limiter.allow(v4(2), now));
  EXPECT_TRUE(limiter.allow(v4(3), now));
  EXPECT_FALSE(limiter.allow(v4(1), now));  // heard from last: 1, 3, 2
  EXPECT_TRUE(limiter.allow(v4(4), now));   // forgets 2
  EXPECT_FALSE(limiter.allow(v4(1), now)) << "the most recent address lost its empty bucket";
  EXPECT_EQ(limiter.addresses(), 3u);
  EXPECT_TRUE(limiter.allow(v4(1), now + 1s)) << "no refill after a second";
  EXPECT_FALSE(limiter.allow(v4(1), now + 1s));

  RequestRateLimiter flood(10, 60, 1000);
  for (uint32_t n = 0; n < 200000; ++n) flood.allow(v4(n), now);
  EXPECT_EQ(flood.addresses(), 1000u);
}

TEST(AuthdAddressTables, ConnectionCountsLeaveNoEntryBehind) {
  ConnectionsPerAddress table(2);
  std::vector<AddressKey> keys;
  for (uint32_t n = 0; n < 1000; ++n) keys.emplace_back(asio::ip::address_v4(n));
  for (const auto& k : keys) {
    EXPECT_TRUE(table.open(k));
    EXPECT_TRUE(table.open(k));
    EXPECT_FALSE(table.open(k));
  }
  EXPECT_EQ(table.addresses(), 1000u);
  for (const auto& k : keys) {
    table.close(k);
    table.close(k);
    table.close(k);  // one close too many changes nothing
  }
  EXPECT_EQ(table.addresses(), 0u);
  EXPECT_TRUE(table.open(keys[0]));
}
