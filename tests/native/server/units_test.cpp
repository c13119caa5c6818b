// The server's pure parts: records, amounts, card checks, signatures and
// decryption (GMP and the client side as oracles).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "authd_fixture.h"
#include "ledger_writes.h"
#include "bignum.h"
#include "card_blocks.h"
#include "authorize/card_checks.h"
#include "crypto/decryptor.h"
#include "crypto/safe_prime.h"
#include "store/sqlite_store.h"
#include "authorize/voids.h"
#include "crypto/digest.h"
#include "wire/key_message.h"
#include "wire/printable.h"

using namespace authd;
using namespace authd::ledger_writes;

TEST(AuthdRecords, RequestRoundTripsAndBadFramesAreRefused) {
  std::string record = request_record(TestOrder{});
  auto r = parse_purchase_request(record);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[wire::kUserName], "Ann Buyer");
  EXPECT_EQ((*r)[wire::kUserAddress], "1 Main St\r\nDuluth");
  EXPECT_EQ(record.substr(13, 4), "0011");  // a 17-byte address has the prefix 0011
  EXPECT_EQ((*r)[wire::kVendorId], "ACME");
  EXPECT_EQ((*r)[wire::kClientVersion], "100");
  EXPECT_EQ((*r)[wire::kRequestKind], "BUY");
  EXPECT_EQ(record.substr(record.size() - 14), "0003100" "0003BUY");
  for (const std::string& bad : {record.substr(0, record.size() - 1), record + "0", std::string("0003Ann"),
                                 "000A" + record.substr(4), std::string()})
    EXPECT_FALSE(parse_purchase_request(bad)) << bad.substr(0, 12);
}

TEST(AuthdRecords, PricesAndAmounts) {
  EXPECT_EQ(parse_price_cents("19.99"), 1999);
  EXPECT_EQ(parse_price_cents("0.50"), 50);
  EXPECT_EQ(parse_price_cents("1000.00"), 100000);
  for (const char* bad : {"19.9", "19", ".99", "19.999", "-1.00", "1 .00", "a.bc", "19,99", ""})
    EXPECT_FALSE(parse_price_cents(bad)) << bad;
  EXPECT_EQ(expected_amount_cents(1999, true), 2129);
  EXPECT_EQ(expected_amount_cents(1999, false), 1999);
  EXPECT_EQ(expected_amount_cents(50, true), 53);
  EXPECT_EQ(expected_amount_cents(100, true), 107);  // 106.5 rounds up
}

TEST(AuthdRecords, CardDataFieldLimits) {
  // The fullest card data the component can build.
  TestOrder o;
  o.vendor = std::string(511, 'v');
  o.card = std::string(31, '4');
  o.expiry = "12/39/2039";  // ten characters fill the field
  PurchaseOrder order = component_order(o);
  order.cardholderName = std::string(511, 'n');
  order.cardholderAddress = std::string(512, 'a');
  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(order, request, card);
  std::vector<uint8_t> bytes = SerializeCardData(card);
  std::string full(bytes.begin(), bytes.end());
  EXPECT_EQ(full.size(), kCardDataMaxLength);
  auto parsed = parse_card_data(full);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->amount_cents, 1999);
  EXPECT_EQ(parsed->holder_address, order.cardholderAddress);
  // One character more than its field holds: only a broken client sends it.
  CardDetails c;
  c.amount_cents = 1999;
  c.vendor = std::string(511, 'v');
  c.number = std::string(32, '4');
  c.expiry = "12/39/2039";
  c.holder_name = std::string(511, 'n');
  c.holder_address = std::string(511, 'a');
  EXPECT_FALSE(parse_card_data(encode_card_data(c)));
  EXPECT_FALSE(parse_card_data(std::string(16, '\0')));
}

// Where the card number and expiry end, the bound version 2 puts on them:
// past the expiry's zero byte, or 0 for strings that are not terminated.
TEST(AuthdRecords, CardSecretsEndPastTheExpiry) {
  CardDetails c;
  c.amount_cents = 1999;
  c.vendor = "ACME";
  c.number = "4111111111111111";
  c.expiry = "12/39";
  c.holder_name = "Ann";
  c.holder_address = "1 Main St";
  const std::string bytes = encode_card_data(c);
  EXPECT_EQ(card_secrets_end(bytes), 12u + 5 + 17 + 6);
  c.vendor = std::string(300, 'v');
  EXPECT_EQ(card_secrets_end(encode_card_data(c)), 12u + 301 + 17 + 6);
  EXPECT_EQ(card_secrets_end(bytes.substr(0, 12 + 5 + 17 + 5)), 0u) << "expiry unterminated";
  EXPECT_EQ(card_secrets_end(bytes.substr(0, 12 + 5 + 17 + 6)), 12u + 5 + 17 + 6);
  EXPECT_EQ(card_secrets_end(bytes.substr(0, 12)), 0u);
  EXPECT_EQ(card_secrets_end(""), 0u);
  EXPECT_EQ(card_secrets_end(std::string(17, '\0')), 15u);
}

// The component's records read back by the server's parsers, field for
// field, and the amount the component charges is the one the server expects.
TEST(AuthdRecords, ComponentRecordsReadBackFieldForField) {
  struct Case {
    const char* what;
    const char* price;
    bool tax;
    const char* account;
  };
  const Case cases[] = {
      {"plain", "19.99", false, "A-17"},
      {"taxed", "19.99", true, "A-17"},
      {"tax rounds half up", "1.00", true, ""},
      {"large price", "99999.99", true, " 42 "},
  };
  for (const Case& c : cases) {
    TestOrder o;
    o.price = c.price;
    o.tax = c.tax;
    PurchaseOrder order = component_order(o);
    order.accountNumber = c.account;
    order.userName = "  Ann Buyer\t";  // the component trims what the buyer typed
    PurchaseRequest request;
    CardData card;
    BuildPurchaseRequest(order, request, card);
    auto r = parse_purchase_request(request.bytes);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ((*r)[wire::kUserName], "Ann Buyer") << c.what;
    EXPECT_EQ((*r)[wire::kCardholderAddress], order.cardholderAddress) << c.what;
    EXPECT_EQ((*r)[wire::kProductId], order.productId) << c.what;
    EXPECT_EQ((*r)[wire::kVendorId], order.vendorId) << c.what;
    EXPECT_EQ((*r)[wire::kPriceText], c.price) << c.what;
    EXPECT_EQ((*r)[wire::kTaxFlag], c.tax ? "1" : "0") << c.what;
    std::string account = c.account;
    account.erase(0, account.find_first_not_of(' '));
    account.erase(account.find_last_not_of(' ') + 1);
    EXPECT_EQ((*r)[wire::kAccountNumber], account.empty() ? "0" : account) << c.what;
    EXPECT_EQ((*r)[wire::kEmail], order.email) << c.what;
    EXPECT_EQ((*r)[wire::kClientVersion], "100") << c.what;
    EXPECT_EQ((*r)[wire::kRequestKind], "BUY") << c.what;

    std::vector<uint8_t> bytes = SerializeCardData(card);
    auto parsed = parse_card_data(std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(parsed) << c.what;
    EXPECT_EQ(parsed->amount_cents, expected_amount_cents(*parse_price_cents(c.price), c.tax)) << c.what;
    EXPECT_EQ(parsed->vendor, order.vendorId) << c.what;
    EXPECT_EQ(parsed->number, order.cardNumber) << c.what;
    EXPECT_EQ(parsed->expiry, order.expiry) << c.what;
    EXPECT_EQ(parsed->holder_name, order.cardholderName) << c.what;
    EXPECT_EQ(parsed->holder_address, order.cardholderAddress) << c.what;
  }
}

// Both ends cut the card data into blocks of the same size for every key
// size the server can serve, and a few around the byte boundaries.
TEST(AuthdRecords, BothEndsAgreeOnTheBlockSize) {
  for (unsigned bits : {9u, 15u, 16u, 17u, 24u, 25u, 512u, 1023u, 1024u, 1025u, 2047u, 2048u, 2049u, 2720u}) {
    mpz_class p = (mpz_class(1) << (bits - 1)) + 1;
    Digits d = to_digits(p);
    bignum b{};
    b.count = static_cast<uint16_t>(d.size());
    std::copy(d.begin(), d.end(), b.digits);
    EXPECT_EQ(CardBlockSize(&b), static_cast<int32_t>(block_size_for(p))) << bits << " bits";
  }
}

TEST(AuthdRecords, PrintableEscapesWhatATerminalWouldActOn) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"ACME Zorin", "ACME Zorin"},
      {"Zo\xc3\xab \xc4\x9b \xe2\x82\xac \xf0\x9f\x98\x80", "Zo\xc3\xab \xc4\x9b \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\tb\nc\x1b[2J\x7f\\", "a\\x09b\\x0ac\\x1b[2J\\x7f\\x5c"},
      {"\xc2\x9b" "2J", "\\xc2\\x9b" "2J"},  // CSI as UTF-8
      {"\xc2\x85", "\\xc2\\x85"},  // NEL as UTF-8
      {"\x9b" "2J", "\\x9b" "2J"},  // CSI as one byte
      {"\xc3", "\\xc3"},  // cut short
      {"\xc0\xaf \xe0\x80\xaf", "\\xc0\\xaf \\xe0\\x80\\xaf"},  // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // surrogate
      {"\xf4\x90\x80\x80 \xff", "\\xf4\\x90\\x80\\x80 \\xff"},  // beyond Unicode
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.shown) << "case " << &c - cases;
}

TEST(AuthdCards, DigitsLuhnBrandAndExpiry) {
  const struct {
    const char* number;
    bool luhn;
    const char* brand;
  } cards[] = {
      {"4111111111111111", true, "Visa"},       {"4111 1111 1111 1111", true, "Visa"},
      {"5555-5555-5555-4444", true, "MasterCard"}, {"2223000048400011", true, "MasterCard"},
      {"378282246310005", true, "Amex"},        {"6011111111111117", true, "Discover"},
      {"4111111111111112", false, "Visa"},      {"3530111333300000", true, "Other"},
  };
  for (const auto& c : cards) {
    auto d = card_digits(c.number);
    ASSERT_TRUE(d) << c.number;
    EXPECT_EQ(luhn_valid(*d), c.luhn) << c.number;
    EXPECT_STREQ(card_brand(*d), c.brand) << c.number;
  }
  for (const char* bad : {"41111111111", "41111111111111111111", "4111x11111111111", ""})
    EXPECT_FALSE(card_digits(bad)) << bad;
  auto e = parse_expiry("12/26");
  ASSERT_TRUE(e);
  EXPECT_FALSE(is_expired(*e, 2026, 12));  // valid through its month
  EXPECT_TRUE(is_expired(*e, 2027, 1));
  EXPECT_TRUE(is_expired(*parse_expiry("11/26"), 2026, 12));
  for (const char* bad : {"13/26", "00/26", "1/26", "12-26", "12/2026", "ab/cd"}) EXPECT_FALSE(parse_expiry(bad)) << bad;
}

TEST(AuthdCrypto, SignaturesCheckAndTamperingIsCaught) {
  ElGamalKey op = make_elgamal_key(512, 512);
  ElGamalKey pub = op;
  pub.x = 0;
  for (int i = 0; i < 5; ++i) {
    mpz_class m = from_digits(va_digits(test_keys().enc, 1000 + i));
    Signature s = elgamal_sign(op, m);
    EXPECT_TRUE(elgamal_signature_valid(pub, m, s));
    EXPECT_FALSE(elgamal_signature_valid(pub, m + 1, s));
    EXPECT_FALSE(elgamal_signature_valid(pub, m, {s.r + 1, s.s}));
    EXPECT_FALSE(elgamal_signature_valid(pub, m, {s.r, s.s + 1}));
    EXPECT_FALSE(elgamal_signature_valid(pub, m, {0, s.s}));
    EXPECT_FALSE(elgamal_signature_valid(pub, m, {op.p, s.s}));
  }
}

TEST(AuthdCrypto, DecryptsWhatTheClientSideEncrypts) {
  const ElGamalKey& enc = test_keys().enc;
  BlockDecryptor dec(enc);
  EXPECT_EQ(dec.block_size(), (mpz_sizeinbase(enc.p.get_mpz_t(), 2) - 1) / 8);
  std::string plain;
  for (int i = 0; i < 700; ++i) plain.push_back(static_cast<char>(i * 7 + 1));
  std::string wire = encrypt_card_data(enc, plain);
  const auto pairs = decode_card_blocks(wire);
  EXPECT_EQ(pairs.size(), (plain.size() + dec.block_size() - 1) / dec.block_size());
  std::string out;
  for (const auto& [a, c] : pairs) ASSERT_TRUE(dec.decrypt(a, c, out));
  ASSERT_EQ(out.size(), pairs.size() * dec.block_size());
  EXPECT_EQ(out.substr(0, plain.size()), plain);
  EXPECT_EQ(out.find_first_not_of('\0', plain.size()), std::string::npos);
  EXPECT_FALSE(dec.decrypt(enc.p, 1, out));
  EXPECT_FALSE(dec.decrypt(0, 1, out));
  EXPECT_FALSE(dec.decrypt(2, enc.p, out));
  EXPECT_FALSE(dec.decrypt(2, -1, out));
  EXPECT_EQ(out.size(), pairs.size() * dec.block_size()) << "a refused block added bytes";
}

// The last block holds only the final zero byte when L mod b is 1: it is
// all zero, so an honest encryption gives c = 0 for any a.
TEST(AuthdCrypto, AllZeroBlockWithCZeroDecryptsToZeros) {
  const ElGamalKey& enc = test_keys().enc;
  BlockDecryptor dec(enc);
  std::string plain(dec.block_size() + 1, 'z');
  plain.back() = '\0';
  const auto pairs = decode_card_blocks(encrypt_card_data(enc, plain));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].second, 0);
  std::string out;
  for (const auto& [a, c] : pairs) ASSERT_TRUE(dec.decrypt(a, c, out));
  EXPECT_EQ(out.substr(0, plain.size()), plain);
  EXPECT_EQ(out.find_first_not_of('\0', dec.block_size()), std::string::npos);
}

TEST(AuthdCrypto, SmallSafePrimesAreSafe) {
  for (unsigned bits : {24u, 64u, 256u}) {
    mpz_class p = find_safe_prime(bits, 2);
    EXPECT_EQ(mpz_sizeinbase(p.get_mpz_t(), 2), bits);
    EXPECT_TRUE(is_safe_prime(p));
  }
  EXPECT_FALSE(is_safe_prime(29));  // prime, but 14 is not
  EXPECT_TRUE(is_safe_prime(23));
}

// The store's own cases run on both stores in store_test.cpp.


namespace {

// A card processor that cannot reverse for its first `failures` requests.
class StubbornProcessor : public CardProcessor {
 public:
  explicit StubbornProcessor(int failures) : failures_(failures) {}
  ProcessorOutcome authorize(const ChargeRequest&) override { return ProcessorOutcome::Approved; }
  RefundOutcome refund(const RefundRequest&) override { return RefundOutcome::Refused; }
  ReversalOutcome reverse(const ReversalRequest& r) override {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_at.push_back(std::chrono::steady_clock::now());
    transaction = r.transaction;
    amount = r.amount_cents;
    return int(asked_at.size()) > failures_ ? ReversalOutcome::Reversed : ReversalOutcome::Unreachable;
  }
  std::vector<std::chrono::steady_clock::time_point> asks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_at;
  }
  uint32_t transaction = 0;
  int64_t amount = 0;

 private:
  int failures_;
  std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> asked_at;
};

}  // namespace

// A processor that cannot reverse is asked again, with growing pauses, until
// it does; meanwhile the row stays claimed, so a late acknowledgement cannot
// capture it.
TEST(AuthdVoids, AReversalThatFailsIsRetriedWithBackOffUntilItHolds) {
  TempDir dir;
  SqliteStore store(dir.file("v.db"), true);
  ASSERT_EQ(write_now(store, authorized_v2(7)), WriteOutcome::Stored);
  LedgerWrite settled = by_number(LedgerWrite::Settle, 7, 1);
  settled.entry.ack = AckState::Awaiting;
  ASSERT_EQ(write_now(store, settled), WriteOutcome::Stored);
  StubbornProcessor processor(3);
  Authorizer authorizer(processor);
  VoidQueue voids(store, authorizer, std::chrono::seconds(60), std::chrono::milliseconds(100),
                  std::chrono::milliseconds(300));
  voids.void_now(rows_by_number(store)[7], "test");
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (voids.outstanding() > 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(voids.outstanding(), 0u);
  auto asks = processor.asks();
  ASSERT_EQ(asks.size(), 4u);
  EXPECT_EQ(processor.transaction, 7u);
  EXPECT_EQ(processor.amount, 1999);
  // Pauses of 100, 200, then 300 ms (the longest).
  const int expected_ms[] = {100, 200, 300};
  for (size_t i = 1; i < asks.size(); ++i) {
    auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(asks[i] - asks[i - 1]).count();
    EXPECT_GE(pause, expected_ms[i - 1]) << i;
    EXPECT_LT(pause, expected_ms[i - 1] + 1000) << i;
  }
  EXPECT_EQ(rows_by_number(store)[7].ack, AckState::Voided);
  EXPECT_EQ(write_now(store, by_number(LedgerWrite::Capture, 7)), WriteOutcome::Unchanged);
}

// A row another server on the same ledger answered 1 for and then left for
// good (killed, never restarted) is voided by a server that rescans, once;
// a row still inside its acknowledgement time is left to its own server.
TEST(AuthdVoids, RowsLeftByAnotherServerAreVoidedByTheRescanOnce) {
  TempDir dir;
  SqliteStore store(dir.file("r.db"), true);
  const int64_t now = current_clock().now;
  for (auto [txn, age] : {std::pair{21u, 30}, std::pair{22u, 0}}) {
    LedgerWrite w = authorized_v2(txn);
    w.entry.time = now - age;
    ASSERT_EQ(write_now(store, w), WriteOutcome::Stored);
    LedgerWrite settled = by_number(LedgerWrite::Settle, txn, 1);
    settled.entry.ack = AckState::Awaiting;
    ASSERT_EQ(write_now(store, settled), WriteOutcome::Stored);
  }
  StubbornProcessor processor(0);
  Authorizer authorizer(processor);
  VoidQueue voids(store, authorizer, std::chrono::seconds(10));
  voids.rescan_every(std::chrono::milliseconds(50));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rows_by_number(store)[21].ack != AckState::Voided && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Several rescans more: nothing is asked again, the fresh row is kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto rows = rows_by_number(store);
  EXPECT_EQ(rows[21].ack, AckState::Voided);
  EXPECT_EQ(rows[22].ack, AckState::Awaiting);
  EXPECT_EQ(processor.asks().size(), 1u);
  EXPECT_EQ(processor.transaction, 21u);
}

namespace {

std::string hex_of(const Sha256& h) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : h) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

}  // namespace

// The published SHA-256 vectors (FIPS 180-2 examples), then the digest
// input of the version-2 key message byte for byte.
TEST(AuthdCrypto, Sha256MatchesThePublishedVectorsAndTheKeyDigestIsLaidOutAsAgreed) {
  EXPECT_EQ(hex_of(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_of(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_of(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(hex_of(sha256(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  const Digits va = {1, 0xffff}, vb = {0x1234};
  std::string in = key_digest_input(KeyHalf::B, "REQ", 0x01020304, va, vb);
  const std::string expected = std::string("cartwell-key-message-v2-b") + '\0' + std::string("\0\0\0\3REQ", 7) +
                               std::string("\1\2\3\4", 4) + std::string("\0\0\0\2\0\0\0\1\0\0\xff\xff", 12) +
                               std::string("\0\0\0\1\0\0\x12\x34", 8);
  EXPECT_EQ(in, expected);
  EXPECT_EQ(std::string("cartwell-key-message-v2-b").size() + 1, 26u);
  // The independent client computes the same number to verify.
  const ElGamalKey& op2 = test_keys().op2_public;
  mpz_class q = (op2.p - 1) / 2;
  for (KeyHalf half : {KeyHalf::A, KeyHalf::B})
    EXPECT_EQ(key_digest_number(half, "REQ", 0x01020304, va, vb, q),
              KeyDigestV2(half == KeyHalf::A ? 'a' : 'b', "REQ", 0x01020304, va, vb, op2));
}
