// Clients that break the protocol at every step: each gets its connection
// closed (with a code where the exchange has room for one), and the server
// goes on serving good purchases with bounded memory.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "authd_fixture.h"
#include "wire/result_codes.h"

using namespace authd;
using namespace std::chrono_literals;

namespace {

std::string be32(uint32_t v) {
  std::string s;
  PutU32(s, v);
  return s;
}

// Builds the 16-byte header that precedes the card data: block count, digit count of p, plaintext
// length, block size. None of the values is checked against the others here, which lets a case
// falsify one and keep the rest right.
std::string header(uint32_t n, uint32_t np, uint32_t l, uint32_t b) {
  return be32(n) + be32(np) + be32(l) + be32(b);
}

class AuthdHostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    db_ = dir_->file("ledger.db");
    ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db_}).exit_code, 0);
    // All clients here come from one address: lift its cap, so that the
    // hostile crowds below all reach the server.
    server_ = new AuthdServer("127.0.0.102", db_, {"--timeout", "1", "--threads", "4", "--max-per-address", "1000"});
  }
  // The server goes first because its database lies inside the directory that is deleted next.
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }

  // Runs a complete good purchase on a new connection. The ASSERT returns from this helper alone,
  // so a dead server is reported with its log and the purchase is not tried, while the calling
  // test goes on.
  void expect_still_serving(const std::string& after) {
    ASSERT_TRUE(server_->running()) << "server died after: " << after << "\n" << server_->log();
    auto r = server_->buy(request_record(TestOrder{}), card_plaintext(TestOrder{}));
    EXPECT_EQ(r.result, kResultAuthorized) << "after: " << after << " " << r.failure;
  }

  // Sends a good request and reads the key message; returns the server key.
  static UnpackedKey start(WireClient& c) {
    EXPECT_TRUE(c.send(frame_request(request_record(TestOrder{}))));
    EXPECT_EQ(c.read_int(), 0);
    // An exception, not a crash, when the exchange goes wrong: gtest reports
    // it as this case's failure and goes on with the next.
    auto m = read_key_message(c);
    if (!m) throw std::runtime_error("no key message after a good request");
    auto k = CheckKeyMessage(*m, test_keys().op_public);
    if (!k) throw std::runtime_error("the key message does not check");
    return *k;
  }

  static TempDir* dir_;
  static std::string db_;
  static AuthdServer* server_;
};
// Statics start out null, so the teardown's deletes do nothing if the setup stopped before
// creating the server.
TempDir* AuthdHostile::dir_;
std::string AuthdHostile::db_;
AuthdServer* AuthdHostile::server_;

// Reads the process's resident memory, in KiB, from Linux's /proc. It returns 0 when the file
// cannot be opened or has no VmRSS entry, so callers must treat 0 as "not measured".
size_t rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  // Goes word by word, so the number wanted is the word right after the "VmRSS:" label.
  while (in >> key) {
    if (key == "VmRSS:") {
      size_t v;
      in >> v;
      return v;
    }
  }
  return 0;
}

}  // namespace

// Covers both framing errors and well-framed records with bad contents. Two of the length cases
// send no body at all, so the refusal must come from the four length bytes alone, without waiting
// for the announced data.
TEST_F(AuthdHostile, MalformedRequestsGetARefusalAndTheConnectionCloses) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"HTTP request", "GET / HTTP/1.0\r\n\r\n"},
      {"length 2^31", be32(0x80000000u) + "xxxx"},
      {"length 2^32-1", be32(0xffffffffu)},
      {"length beyond the limit", be32(65537)},
      {"record of garbage", be32(10) + "zzzzzzzzzz"},
      {"record with 15 fields", be32(60) + std::string(60, '0')},
      {"record with a bad prefix", frame_request("00GGxx" + request_record(TestOrder{}).substr(6))},
      {"record with trailing bytes", frame_request(request_record(TestOrder{}) + "00")},
  };
  for (const auto& c : cases) {
    WireClient client(server_->address(), kPort, 5s);
    // The result of send is not checked: a server that refuses on the length may close before the
    // remaining bytes have gone out.
    client.send(c.bytes);
    EXPECT_EQ(client.read_int(), kReplyMalformedRequest) << c.what;
    EXPECT_TRUE(client.wait_closed()) << c.what;
    expect_still_serving(c.what);
  }
}

TEST_F(AuthdHostile, BadCardDataHeadersAndBlocksAreAnsweredAndClosed) {
  const ElGamalKey& enc = test_keys().enc;
  const uint32_t np = static_cast<uint32_t>(ToDigits(enc.p).size());
  const uint32_t b = static_cast<uint32_t>((mpz_sizeinbase(enc.p.get_mpz_t(), 2) - 1) / 8);
  const std::string plain = card_plaintext(TestOrder{});
  const uint32_t L = static_cast<uint32_t>(plain.size());
  const uint32_t N = (L + b - 1) / b;
  Digits p_digits = ToDigits(enc.p);
  std::string good_pairs = encrypt_card_data(enc, plain).substr(16);
  auto pair = [](const Digits& a, const Digits& c) {
    std::string s;
    PutDigits(s, a);
    PutDigits(s, c);
    return s;
  };
  const struct {
    const char* what;
    std::string bytes;
    int32_t result;
  } cases[] = {
      {"block count does not match the length", header(N + 1, np, L, b) + good_pairs, kResultMalformedCardData},
      {"block count 2^31", header(0x80000000u, np, L, b), kResultMalformedCardData},
      {"length 2^31", header(N, np, 0x80000000u, b), kResultMalformedCardData},
      {"length too short", header(1, np, 16, b), kResultMalformedCardData},
      {"wrong block size", header(N, np, L, b - 1) + good_pairs, kResultUndecryptable},
      {"wrong digit count of p", header(N, np + 1, L, b) + good_pairs, kResultUndecryptable},
      {"digit count 2^31", header(N, np, L, b) + be32(0x80000000u), kResultUndecryptable},
      {"digit count above p's", header(N, np, L, b) + be32(np + 1), kResultUndecryptable},
      {"digit above 16 bits", header(N, np, L, b) + be32(1) + be32(0x10000) + be32(1) + be32(1), kResultUndecryptable},
      {"a equal to p", header(N, np, L, b) + pair(p_digits, {1}), kResultUndecryptable},
      {"a zero", header(N, np, L, b) + pair({}, {1}), kResultUndecryptable},
      // c = 0 is an all-zero block, valid as a last block; as the only one
      // it is no card data.
      {"c zero as the only block", header(N, np, L, b) + pair({2}, {}), kResultMalformedCardData},
      {"block that decrypts beyond its size", header(N, np, L, b) + pair({2}, {3}), kResultUndecryptable},
  };
  for (const auto& c : cases) {
    WireClient client(server_->address(), kPort, 5s);
    start(client);
    client.send(c.bytes);
    EXPECT_EQ(client.read_int(), c.result) << c.what;
    EXPECT_TRUE(client.wait_closed()) << c.what;
    expect_still_serving(c.what);
  }
}

// Cuts the exchange at points before, inside and after each message. The card cuts follow its
// layout: 8 bytes is half the header, 16 the whole of it, and the last one falls midway through
// the pairs.
TEST_F(AuthdHostile, ClientsThatStopAtEveryStepAreDroppedOrTimedOut) {
  const std::string request = frame_request(request_record(TestOrder{}));
  const std::string card = encrypt_card_data(test_keys().enc, card_plaintext(TestOrder{}));
  // Each stops after sending `sent` bytes; `after_key` first reads the key message.
  const struct {
    const char* what;
    std::string sent;
    bool after_key;
  } cases[] = {
      {"nothing", "", false},
      {"two bytes of the length", request.substr(0, 2), false},
      {"half the request", request.substr(0, request.size() / 2), false},
      {"the request, not reading", request, false},
      {"nothing after the key message", "", true},
      {"half the header", card.substr(0, 8), true},
      {"the header only", card.substr(0, 16), true},
      {"half a block pair", card.substr(0, 16 + (card.size() - 16) / 2), true},
  };
  for (const auto& c : cases) {
    // Every stop is tried twice: with the client closing, and with it staying connected and
    // silent, where only the server's time limit can end the exchange.
    for (bool hang_up : {true, false}) {
      WireClient client(server_->address(), kPort, 5s);
      if (c.after_key) start(client);
      client.send(c.sent);
      if (hang_up) {
        client.close();
      } else {
        // The server gives up after its one-second limit.
        auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(client.wait_closed()) << c.what;
        // The bound lies between the server's one second and the client's own five, so a wait that
        // merely ran into the client's timeout does not pass.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 4500ms) << c.what;
      }
      expect_still_serving(c.what);
    }
  }
}

TEST_F(AuthdHostile, ManyHostileClientsAtOnceLeaveMemoryBounded) {
  size_t before = rss_kib(server_->pid());
  // Rules out the 0 that rss_kib returns on failure, which would make the bound below meaningless.
  ASSERT_GT(before, 0u);
  // Announces 65536 bytes, the largest length not refused, and delivers 60000, so the server has
  // to keep a nearly full buffer while it waits.
  const std::string nearly_full = be32(65536) + std::string(60000, '0');
  std::vector<std::unique_ptr<WireClient>> stalled;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 200; ++i) {
      auto c = std::make_unique<WireClient>(server_->address(), kPort, 5s);
      // Odd clients stall with a large partial request; even ones announce a length far beyond the
      // limit and should cost no buffer of that size.
      c->send(i % 2 ? nearly_full : be32(0xfffffff0u));
      stalled.push_back(std::move(c));
    }
    // Each round is compared with the reading taken before the first one, so memory kept from
    // earlier rounds counts against the bound too: 25600 + 32768 = 58368 KiB of growth at most.
    size_t during = rss_kib(server_->pid());
    // 200 buffers of at most 64 KiB each, plus slack.
    EXPECT_LT(during, before + 200 * 64 * 2 + 32 * 1024) << "round " << round;
    stalled.clear();
  }
  expect_still_serving("many hostile clients");
}

// Uses its own server, since the suite's has no such low limit. The 30-second timeout keeps the
// two idle connections in their slots for as long as the test needs them.
TEST(AuthdLimits, ConnectionsBeyondTheLimitWaitForAFreeSlot) {
  TempDir dir;
  std::string db = dir.file("ledger.db");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  AuthdServer server("127.0.0.103", db, {"--max-connections", "2", "--timeout", "30"});
  std::vector<std::unique_ptr<WireClient>> idle;
  for (int i = 0; i < 2; ++i) idle.push_back(std::make_unique<WireClient>(server.address(), kPort, 5s));
  std::this_thread::sleep_for(200ms);  // let the server take both
  // Connecting and sending can succeed although no slot is free, because the kernel completes
  // connections that wait in the listen queue. Only the missing reply within 700 ms shows that the
  // server has not taken it.
  WireClient waiting(server.address(), kPort, 700ms);
  ASSERT_TRUE(waiting.send(frame_request(request_record(TestOrder{}))));
  EXPECT_FALSE(waiting.read_int()) << "a connection beyond the limit was served";
  // Frees both slots. The waiting client is still open and may take one of them, which leaves the
  // other for the purchase.
  idle.clear();
  auto r = server.buy(request_record(TestOrder{}), card_plaintext(TestOrder{}));
  EXPECT_EQ(r.result, kResultAuthorized) << r.failure;
}
