// Version 2 of the exchange against the real server, as an attacker plays
// it: acknowledgements early, in pieces, twice, followed by garbage, of
// another live session, out of range or too late; version fields a
// component never sends; card data whose first block is right and whose
// other blocks come from another session; no blocks at all; a flood of
// purchases nobody acknowledges. Every socket wait is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "authd_fixture.h"
#include "v2_fixture.h"
#include "wire/result_codes.h"

using namespace authd;
using namespace std::chrono_literals;

namespace {

const char kAddress[] = "127.0.0.201";
// A vendor whose identifier fills the first card data block of a 2048-bit
// key, so that the card number travels in the second.
const std::string kLongVendor = "ACME" + std::string(296, 'v');

std::string be32(uint32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xff));
  return s;
}

std::string with_first_word(std::string plain, uint32_t word) {
  for (int i = 0; i < 4; ++i) plain[static_cast<size_t>(i)] = static_cast<char>((word >> (8 * i)) & 0xff);
  return plain;
}

// A server on a fresh database selling ACME Zorin (and the long vendor's
// Zorin), acknowledgements due within 2 s, the acquirer keeping a statement,
// the address limits out of the way.
struct Case : V2Case {
  Case() : V2Case(kAddress, {"ACME", kLongVendor}) {}
  std::unique_ptr<AuthdServer> start(const char* ack_timeout = "2") const {
    return V2Case::start({"--max-per-address", "1000", "--request-burst", "1000", "--request-rate", "1000"},
                         ack_timeout);
  }
};

// One version-2 session driven step by step.
struct Session {
  explicit Session(const TestOrder& order = v2_order()) : order_(order), client(kAddress, kPort, 10s) {
    record = request_record(order_);
    if (!client.send(frame_request(record))) return;
    first_reply = client.read_int();
    if (first_reply != 0) return;
    auto m = read_key_message(client);
    if (!m) return;
    auto key = CheckKeyMessageV2(*m, test_keys().op2_public, record);
    if (!key) return;
    enc = key->enc;
    txn = key->transaction;
  }
  // The order's card data named for this session, encrypted afresh.
  std::string card_data() const { return encrypt_card_data(enc, with_first_word(card_plaintext(order_), txn)); }
  // Sends the card data (and `after` in the same write) and reads the result.
  std::optional<int32_t> pay(const std::string& after = "") {
    if (!client.send(card_data() + after)) return std::nullopt;
    return client.read_int();
  }
  TestOrder order_;
  WireClient client;
  std::string record;
  std::optional<int32_t> first_reply;
  ElGamalKey enc;
  uint32_t txn = 0;
};

}  // namespace

// Acknowledgements that are the transaction number however they arrive:
// with the card data before the result (the client has the number from the
// key message), one byte at a time, twice, or followed by bytes of no
// meaning. Each is captured once and charged once; what follows the
// acknowledgement is read and dropped, never taken for anything.
TEST(AuthdProtocol2Attack, AnAcknowledgementIsCapturedOnceHoweverItArrives) {
  Case c;
  auto server = c.start();
  enum Way { Early, Bytewise, Twice, Trailing };
  for (Way way : {Early, Bytewise, Twice, Trailing}) {
    Session s;
    ASSERT_NE(s.txn, 0u) << way;
    const std::string ack = be32(s.txn);
    auto result = s.pay(way == Early ? ack : "");
    ASSERT_EQ(result, kResultAuthorized) << way;
    if (way == Bytewise) {
      for (char byte : ack) {
        ASSERT_TRUE(s.client.send(std::string(1, byte))) << way;
        std::this_thread::sleep_for(30ms);
      }
    } else if (way == Twice) {
      ASSERT_TRUE(s.client.send(ack + ack)) << way;
    } else if (way == Trailing) {
      ASSERT_TRUE(s.client.send(ack + std::string(5000, '\xff'))) << way;
    }
    EXPECT_EQ(s.client.read_int(), kConfirmCaptured) << way;
    EXPECT_TRUE(s.client.wait_closed()) << way << ": nothing more comes after the confirmation";
    EXPECT_EQ(c.state(s.txn), "captured") << way;
    EXPECT_EQ(c.statement_of(s.txn), std::vector<std::string>{"approved"}) << way;
  }
  // Still captured after the acknowledgement limit: no void came after them.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(ledger_rows(c.db, {"--state", "captured"}).size(), 4u) << server->log();
  EXPECT_EQ(ledger_rows(c.db, {"--state", "voided"}).size(), 0u);
  EXPECT_EQ(server->terminate(), 0);
}

// Numbers that are not this session's: out of range, negative, another
// session's that is waiting for its own acknowledgement on another
// connection, this one's with its halves swapped. The session is answered
// 40012 and voided; the other session keeps its right to acknowledge.
TEST(AuthdProtocol2Attack, AnotherNumberIsAnswered40012AndVoidsOnlyItsOwnSession) {
  Case c;
  auto server = c.start();
  auto wrong_ack = [&](Session& s, uint32_t word, const char* what) {
    ASSERT_NE(word, s.txn) << what;
    ASSERT_TRUE(s.client.send(be32(word))) << what;
    EXPECT_EQ(s.client.read_int(), kConfirmWrongAcknowledgement) << what;
    EXPECT_EQ(c.wait_for_state(s.txn, "voided", 6s), "voided") << what;
    EXPECT_EQ(c.statement_of(s.txn), (std::vector<std::string>{"approved", "reversed"})) << what;
  };
  {
    Session victim, thief;
    ASSERT_EQ(victim.pay(), kResultAuthorized);
    ASSERT_EQ(thief.pay(), kResultAuthorized);
    wrong_ack(thief, victim.txn, "another live session's number");
    // The victim, still within its limit, captures with its own number.
    ASSERT_TRUE(victim.client.send(be32(victim.txn)));
    EXPECT_EQ(victim.client.read_int(), kConfirmCaptured) << server->log();
    EXPECT_EQ(c.state(victim.txn), "captured");
    EXPECT_EQ(c.statement_of(victim.txn), std::vector<std::string>{"approved"});
  }
  const struct {
    const char* what;
    uint32_t (*word)(uint32_t);
  } variants[] = {
      {"all ones", [](uint32_t) { return 0xffffffffu; }},
      {"the most negative", [](uint32_t) { return 0x80000000u; }},
      {"zero", [](uint32_t) { return 0u; }},
      {"halves swapped", [](uint32_t t) { return (t << 16) | (t >> 16); }},
      {"the high half off by one", [](uint32_t t) { return t + 65536; }},
      {"byte order reversed", [](uint32_t t) { return __builtin_bswap32(t); }},
  };
  for (const auto& v : variants) {
    Session s;
    ASSERT_EQ(s.pay(), kResultAuthorized) << v.what;
    wrong_ack(s, v.word(s.txn), v.what);
  }
  EXPECT_EQ(ledger_rows(c.db, {"--state", "captured"}).size(), 1u);
}

// The acknowledgement comes after --ack-timeout: the connection is gone,
// the row voided, and nothing the late client sends captures it or is
// answered 1.
TEST(AuthdProtocol2Attack, AnAcknowledgementAfterTheLimitCapturesNothing) {
  Case c;
  auto server = c.start();
  Session s;
  ASSERT_EQ(s.pay(), kResultAuthorized);
  std::this_thread::sleep_for(3s);
  s.client.send(be32(s.txn));  // may already fail: the server closed
  auto answer = s.client.read_int();
  EXPECT_NE(answer, std::optional<int32_t>(kConfirmCaptured));
  EXPECT_FALSE(answer.has_value()) << "the server answered " << *answer << " after the limit";
  EXPECT_EQ(c.wait_for_state(s.txn, "voided", 6s), "voided") << server->log();
  EXPECT_EQ(c.statement_of(s.txn), (std::vector<std::string>{"approved", "reversed"}));
  EXPECT_NE(server->log().find("reason=acknowledgement_timeout"), std::string::npos) << server->log();
}

// Field 15 spelled as no component spells it: only a decimal number from
// 100 to 299 in at most nine digits names a version; "0200" is the number
// 200 (the signatures bind the request bytes as sent, whatever their
// spelling).
TEST(AuthdProtocol2Attack, VersionFieldsOtherThanADecimalNumberAreRefused20006) {
  Case c;
  auto server = c.start();
  const struct {
    std::string version;
    int32_t reply;
  } cases[] = {
      {"200 ", kReplyVersionTooOld},       {" 200", kReplyVersionTooOld},
      {"+200", kReplyVersionTooOld},       {"-200", kReplyVersionTooOld},
      {std::string("200\0", 4), kReplyVersionTooOld},
      {"", kReplyVersionTooOld},           {"2000", kReplyVersionTooOld},
      {"2e2", kReplyVersionTooOld},        {"200.0", kReplyVersionTooOld},
      {"4294967496", kReplyVersionTooOld},  // 2^32 + 200
      {"000000200", 0},                     // nine digits: 200
      {"0000000200", kReplyVersionTooOld},  // ten
      {std::string(65000, '2'), kReplyVersionTooOld},
      {"0200", 0},
  };
  for (const auto& k : cases) {
    TestOrder o = v2_order();
    o.version = k.version;
    std::string record = request_record(o);
    WireClient client(kAddress, kPort, 10s);
    ASSERT_TRUE(client.send(frame_request(record))) << k.version.size();
    auto reply = client.read_int();
    EXPECT_EQ(reply, k.reply) << "version field of " << k.version.size() << " bytes: " << k.version.substr(0, 12);
    if (k.reply == 0) {
      auto m = read_key_message(client);
      ASSERT_TRUE(m);
      EXPECT_TRUE(CheckKeyMessageV2(*m, test_keys().op2_public, record)) << k.version;
    } else {
      EXPECT_TRUE(client.wait_closed()) << k.version.substr(0, 12);
    }
  }
  EXPECT_TRUE(server->running());
}

// Big integers of the card data with zero digits on top, which no component
// sends: the server reads each by its value (the digit count still at most
// the key's), so the padded spelling buys nothing: it is charged as the
// plain one, and sent again in another session (where it fits both 40010
// and 40011) it is a replay, 40010, as the plain spelling is.
TEST(AuthdProtocol2Attack, CardDataWithZeroTopDigitsIsReadByItsValue) {
  Case c;
  auto server = c.start();
  Session s;
  ASSERT_NE(s.txn, 0u);
  const ElGamalKey& key = test_keys().enc;
  const std::string plain = with_first_word(card_plaintext(s.order_), s.txn);
  const std::string honest = encrypt_card_data(s.enc, plain);
  const size_t np = ToDigits(key.p).size();
  // Block 0 again under an `a` of two digits (any 0 < a < p decrypts: c =
  // m a^x), sent with np digits, the top ones zero.
  auto blocks = decode_card_blocks(honest);
  mpz_class ax, m, small_a = 0x10003, small_ax;
  mpz_powm(ax.get_mpz_t(), blocks[0].first.get_mpz_t(), key.x.get_mpz_t(), key.p.get_mpz_t());
  mpz_invert(ax.get_mpz_t(), ax.get_mpz_t(), key.p.get_mpz_t());
  m = blocks[0].second * ax % key.p;
  mpz_powm(small_ax.get_mpz_t(), small_a.get_mpz_t(), key.x.get_mpz_t(), key.p.get_mpz_t());
  blocks[0] = {small_a, m * small_ax % key.p};
  auto wire = [&](bool padded) {
    std::string out = honest.substr(0, 16);
    for (const auto& [a, cc] : blocks) {
      for (const mpz_class* v : {&a, &cc}) {
        Digits d = ToDigits(*v);
        if (padded) d.resize(np, 0);
        PutDigits(out, d);
      }
    }
    return out;
  };
  const std::string padded = wire(true), plain_spelling = wire(false);
  ASSERT_NE(padded, plain_spelling);
  ASSERT_TRUE(s.client.send(padded));
  EXPECT_EQ(s.client.read_int(), kResultAuthorized);
  ASSERT_TRUE(s.client.send(be32(s.txn)));
  EXPECT_EQ(s.client.read_int(), kConfirmCaptured);
  EXPECT_EQ(c.statement_of(s.txn), std::vector<std::string>{"approved"});
  for (const std::string* again : {&padded, &plain_spelling}) {
    Session other;
    ASSERT_NE(other.txn, 0u);
    ASSERT_TRUE(other.client.send(*again));
    EXPECT_EQ(other.client.read_int(), kResultReplayedCardData) << (again == &padded ? "padded" : "plain");
    EXPECT_TRUE(c.statement_of(other.txn).empty());
  }
}

// Card data whose first block is the attacker's own, named for the
// attacker's session, and whose later blocks are a captured purchase's
// (re-randomized, or byte for byte). With a vendor identifier long enough,
// the captured card number lies in a later block: such card data must not
// charge the captured card. A legitimate purchase of that vendor in
// version 2 is refused the same way (its card number is not bound to the
// session); in version 1 it is served as before.
TEST(AuthdProtocol2Attack, LaterBlocksOfAnotherSessionChargeNothing) {
  Case c;
  auto server = c.start();
  // The captured purchase: a version-1 buyer of the long vendor.
  TestOrder victim_order = v2_order(kLongVendor);
  victim_order.version = "100";
  auto victim = server->buy(request_record(victim_order), card_plaintext(victim_order));
  ASSERT_EQ(victim.result, kResultAuthorized) << victim.failure << server->log();
  const std::string victim_plain = card_plaintext(victim_order);
  const size_t block = (mpz_sizeinbase(test_keys().enc.p.get_mpz_t(), 2) - 1) / 8;
  ASSERT_GT(victim_plain.find("4111111111111111"), block) << "the card number must lie beyond the first block";
  auto victim_pairs = decode_card_blocks(victim.card_data);
  ASSERT_GE(victim_pairs.size(), 2u);

  for (bool rerandomized : {true, false}) {
    TestOrder attacker_order = v2_order(kLongVendor);
    attacker_order.card = "5555555555554444";  // unknown to the attacker, and no matter: it lies in block 1
    Session s(attacker_order);
    ASSERT_NE(s.txn, 0u);
    // Block 0 from what the attacker knows (words, amount, vendor), named
    // for this session; the others from the captured purchase.
    std::string own = encrypt_card_data(s.enc, with_first_word(card_plaintext(attacker_order), s.txn));
    auto own_pairs = decode_card_blocks(own);
    std::string source = rerandomized ? rerandomize_card_data(s.enc, victim.card_data) : victim.card_data;
    auto later = decode_card_blocks(source);
    std::string spliced = source.substr(0, 16);  // the captured header: same length, same blocks
    auto append = [&](const mpz_class& x) {
      Digits d = ToDigits(x);
      spliced += be32(static_cast<uint32_t>(d.size()));
      for (uint16_t digit : d) spliced += be32(digit);
    };
    append(own_pairs[0].first);
    append(own_pairs[0].second);
    for (size_t i = 1; i < later.size(); ++i) {
      append(later[i].first);
      append(later[i].second);
    }
    ASSERT_TRUE(s.client.send(spliced));
    auto result = s.client.read_int();
    ASSERT_TRUE(result.has_value()) << rerandomized;
    EXPECT_NE(*result, kResultAuthorized) << "the captured card was charged for another session";
    EXPECT_EQ(*result, rerandomized ? kResultOtherTransaction : kResultReplayedCardData) << rerandomized;
    EXPECT_TRUE(c.statement_of(s.txn).empty()) << rerandomized;
    if (result == kResultAuthorized) s.client.send(be32(s.txn));
  }
  // The vendor's own buyers: version 2 refuses their card data as unbound,
  // version 1 serves them.
  Session honest(v2_order(kLongVendor));
  EXPECT_EQ(honest.pay(), kResultOtherTransaction);
  EXPECT_TRUE(c.statement_of(honest.txn).empty());
  TestOrder v1 = v2_order(kLongVendor);
  v1.version = "100";
  v1.card = "5555555555554444";
  EXPECT_EQ(server->buy(request_record(v1), card_plaintext(v1)).result, kResultAuthorized);
  // A short vendor's card number lies in block 0: served in version 2.
  Session plain;
  EXPECT_EQ(plain.pay(be32(plain.txn)), kResultAuthorized);
  EXPECT_EQ(plain.client.read_int(), kConfirmCaptured);
}

// A header that announces no blocks (or too few for its length) is
// malformed card data: result 2, no acknowledgement asked for, nothing
// charged, and an acknowledgement sent anyway changes nothing.
TEST(AuthdProtocol2Attack, CardDataWithoutBlocksIsMalformedAndNotAcknowledged) {
  Case c;
  auto server = c.start();
  const size_t np = ToDigits(test_keys().enc.p).size();
  const uint32_t block = static_cast<uint32_t>((mpz_sizeinbase(test_keys().enc.p.get_mpz_t(), 2) - 1) / 8);
  for (uint32_t length : {17u, 300u}) {
    Session s;
    ASSERT_NE(s.txn, 0u);
    std::string header = be32(0) + be32(static_cast<uint32_t>(np)) + be32(length) + be32(block);
    ASSERT_TRUE(s.client.send(header + be32(s.txn)));
    EXPECT_EQ(s.client.read_int(), kResultMalformedCardData) << length;
    EXPECT_TRUE(s.client.wait_closed()) << length;
    EXPECT_EQ(c.state(s.txn), "rejected") << length;
    EXPECT_TRUE(c.statement_of(s.txn).empty());
  }
}

// Many connections at once, each leaving after its result of 1 (closed,
// reset or silent): every one is voided within the limit and reversed
// once, none captured, the void queue empties, and the server goes on
// capturing what is acknowledged.
TEST(AuthdProtocol2Attack, AFloodOfUnacknowledgedPurchasesIsVoidedEveryOne) {
  Case c;
  auto server = c.start();
  constexpr int kClients = 48;
  std::vector<uint32_t> txns(kClients, 0);
  std::vector<std::thread> threads;
  std::atomic<int> authorized{0};
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      PurchaseOptions o;
      o.ack = i % 3 == 0 ? AckMode::Close : i % 3 == 1 ? AckMode::Reset : AckMode::Silent;
      auto r = server->buy_v2(request_record(v2_order()), card_plaintext(v2_order()), o);
      if (r.result == kResultAuthorized) ++authorized;
      txns[static_cast<size_t>(i)] = r.transaction;
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(authorized.load(), kClients) << server->log();
  auto end = std::chrono::steady_clock::now() + 15s;
  size_t voided = 0;
  while (std::chrono::steady_clock::now() < end) {
    voided = ledger_rows(c.db, {"--state", "voided"}).size();
    if (voided == size_t(kClients)) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(voided, size_t(kClients)) << server->log();
  for (uint32_t txn : txns)
    EXPECT_EQ(c.statement_of(txn), (std::vector<std::string>{"approved", "reversed"})) << txn;
  EXPECT_EQ(ledger_rows(c.db, {"--state", "captured"}).size(), 0u);
  EXPECT_EQ(ledger_rows(c.db).size(), size_t(kClients));
  auto next = server->buy_v2(request_record(v2_order()), card_plaintext(v2_order()));
  EXPECT_EQ(next.confirmation, kConfirmCaptured) << next.failure;
  EXPECT_EQ(server->terminate(), 0);
}

// Acknowledgements that come late in their wait but within it. The server's
// look for rows no one voids goes by the row's time, taken in whole seconds
// when the card data arrived; it must still leave alone a row whose
// connection here is waiting, however its second falls. Purchases spread
// over a second, each acknowledged 0.6 s after its result, under a limit of
// 1 s: every one is captured.
TEST(AuthdProtocol2Attack, LateButTimelyAcknowledgementsAreCapturedDespiteTheLedgerRescan) {
  Case c;
  auto server = c.start("1");
  constexpr int kClients = 12;
  std::vector<std::thread> threads;
  std::vector<std::optional<int32_t>> confirmations(kClients);
  std::vector<uint32_t> txns(kClients, 0);
  for (int round = 0; round < 2; ++round) {
    threads.clear();
    for (int i = 0; i < kClients; ++i) {
      threads.emplace_back([&, i] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 * i / kClients));
        Session s;
        if (s.txn == 0 || s.pay() != kResultAuthorized) return;
        txns[static_cast<size_t>(i)] = s.txn;
        std::this_thread::sleep_for(600ms);
        if (s.client.send(be32(s.txn))) confirmations[static_cast<size_t>(i)] = s.client.read_int();
      });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kClients; ++i) {
      EXPECT_EQ(confirmations[static_cast<size_t>(i)], kConfirmCaptured)
          << "round " << round << " client " << i << " txn " << txns[static_cast<size_t>(i)];
      EXPECT_EQ(c.state(txns[static_cast<size_t>(i)]), "captured") << txns[static_cast<size_t>(i)];
    }
  }
  EXPECT_EQ(ledger_rows(c.db, {"--state", "voided"}).size(), 0u) << server->log();
}
