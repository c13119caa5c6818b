// Purchases against the real server process: first replies, results, the
// key message, test mode, the ledger.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "authd_fixture.h"
#include "wire/key_message.h"
#include "wire/result_codes.h"

using namespace authd;

namespace {

// One server and one ledger serve the whole suite, so rows pile up from test to test. A test
// therefore finds its own row by the transaction number that its purchase returned, or by a
// filter, and does not count on an empty ledger.
class AuthdProtocol : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The order matters: the directory gives the database its path, the catalog commands fill that
    // database, and the server is then started on it.
    dir_ = new TempDir;
    db_ = dir_->file("ledger.db");
    ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db_}).exit_code, 0);
    ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Cheap", "50", "--db", db_}).exit_code, 0);
    ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Old", "1000", "--disabled", "--db", db_}).exit_code, 0);
    server_ = new AuthdServer("127.0.0.101", db_);
  }
  static void TearDownTestSuite() {
    // The server goes first, because its ledger lies in the directory that is deleted next. After
    // a failed set-up a pointer may still be null, which delete accepts.
    delete server_;
    delete dir_;
  }
  // Builds both halves from the same order, so they agree; a test that needs them to disagree
  // calls the server's own buy instead.
  static PurchaseOutcome buy(const TestOrder& o) { return server_->buy(request_record(o), card_plaintext(o)); }

  static TempDir* dir_;
  static std::string db_;
  static AuthdServer* server_;
};
TempDir* AuthdProtocol::dir_;
std::string AuthdProtocol::db_;
AuthdServer* AuthdProtocol::server_;

}  // namespace

TEST_F(AuthdProtocol, GoodPurchaseIsAuthorizedAndRecordedWithoutTheCardNumber) {
  TestOrder o;
  o.tax = true;  // 19.99 plus tax is 21.29
  auto r = buy(o);
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.first_reply, 0);
  EXPECT_EQ(r.result, kResultAuthorized);
  auto row = ledger_row(db_, r.transaction);
  ASSERT_EQ(row.size(), 15u);
  EXPECT_EQ(row["vendor"], "ACME");
  EXPECT_EQ(row["product"], "Zorin");
  EXPECT_EQ(row["amount_cents"], "2129");
  EXPECT_EQ(row["brand"], "Visa");
  EXPECT_EQ(row["last4"], "1111");
  EXPECT_EQ(row["expiry"], "12/39");
  EXPECT_EQ(row["mode"], "simulated");
  EXPECT_EQ(row["result"], "1");

  std::stringstream all;
  for (const char* suffix : {"", "-wal", ".log"}) all << std::ifstream(db_ + suffix, std::ios::binary).rdbuf();
  EXPECT_EQ(all.str().find("4111111111111111"), std::string::npos) << "the full card number was stored";
}

// The test order with one change made to it.
template <class Change>
TestOrder order(Change change) {
  // Starts from a fresh order on each call, so a change made for one table row cannot leak into
  // the next.
  TestOrder o;
  change(o);
  return o;
}

// These orders are turned away in the first reply, before any result, which is why the result
// stays at -1.
TEST_F(AuthdProtocol, FirstReplyRefusesWhatTheCatalogDoesNotSell) {
  struct Case {
    const char* what;
    TestOrder order;
    int32_t reply;
  };
  // Each row should have one cause only. The disabled product is asked for at 10.00, its catalog
  // price of 1000 cents, so the price cannot be what refuses it. 19.98 is a cent below 1999, and
  // 19.9 lacks its second decimal yet gets the same reply.
  const Case cases[] = {
      {"unknown vendor", order([](TestOrder& o) { o.vendor = "NOBODY"; }), kReplyUnknownProduct},
      {"unknown product", order([](TestOrder& o) { o.product = "Nothing"; }), kReplyUnknownProduct},
      {"disabled product", order([](TestOrder& o) { o.product = "Old"; o.price = "10.00"; }), kReplyUnknownProduct},
      {"price differs", order([](TestOrder& o) { o.price = "19.98"; }), kReplyPriceDiffers},
      {"price unreadable", order([](TestOrder& o) { o.price = "19.9"; }), kReplyPriceDiffers},
      {"version too old", order([](TestOrder& o) { o.version = "99"; }), kReplyVersionTooOld},
      {"version not a number", order([](TestOrder& o) { o.version = "x"; }), kReplyVersionTooOld},
  };
  for (const Case& c : cases) {
    auto r = buy(c.order);
    EXPECT_EQ(r.first_reply, c.reply) << c.what << " " << r.failure;
    EXPECT_EQ(r.result, -1) << c.what;
  }
}

TEST_F(AuthdProtocol, ResultsFollowTheCardAndTheAmount) {
  struct Case {
    const char* what;
    TestOrder order;
    int32_t result;
  };
  // The catalog accepts these orders, so the first reply is 0 and the card data decides. With its
  // last digit 2 the Luhn sum of 4111111111111112 is 31, not a multiple of 10. With tax the order
  // comes to 2129, so a stated 1999 differs; without tax 2000 is one cent over. A past expiry such
  // as 01/20 is declined, but month 13 is malformed.
  const Case cases[] = {
      {"tax and a small price", order([](TestOrder& o) { o.product = "Cheap"; o.price = "0.50"; o.tax = true; }), kResultAuthorized},
      {"MasterCard with spaces", order([](TestOrder& o) { o.card = "5555 5555 5555 4444"; }), kResultAuthorized},
      {"Luhn fails", order([](TestOrder& o) { o.card = "4111111111111112"; }), kResultDeclined},
      {"not a card number", order([](TestOrder& o) { o.card = "4111x11111111111"; }), kResultDeclined},
      {"expired", order([](TestOrder& o) { o.expiry = "01/20"; }), kResultDeclined},
      {"on the decline list", order([](TestOrder& o) { o.card = "4000000000000002"; }), kResultDeclined},
      {"acquirer unreachable", order([](TestOrder& o) { o.card = "4000000000000119"; }), kResultAcquirerUnreachable},
      {"product unavailable", order([](TestOrder& o) { o.card = "4000000000000127"; }), kResultProductUnavailable},
      {"amount without the tax", order([](TestOrder& o) { o.tax = true; o.amount = 1999; }), kResultAmountDiffers},
      {"amount off by a cent", order([](TestOrder& o) { o.amount = 2000; }), kResultAmountDiffers},
      {"expiry malformed", order([](TestOrder& o) { o.expiry = "13/30"; }), kResultMalformedCardData},
  };
  for (const Case& c : cases) {
    auto r = buy(c.order);
    EXPECT_EQ(r.first_reply, 0) << c.what << " " << r.failure;
    EXPECT_EQ(r.result, c.result) << c.what << " " << r.failure;
    // Declined and malformed purchases leave a row too, with the same result code that the client
    // was sent.
    auto row = ledger_row(db_, r.transaction);
    ASSERT_EQ(row.size(), 15u) << c.what;
    EXPECT_EQ(row["result"], std::to_string(c.result)) << c.what;
  }
}

TEST_F(AuthdProtocol, CardDataThatIsNotThisOrderIsMalformed) {
  TestOrder o;
  std::string record = request_record(o);
  std::string plain = card_plaintext(o);
  struct Case {
    const char* what;
    std::string plaintext;
  };
  TestOrder other = o;
  other.vendor = "OTHER";
  std::string bad_word = plain;
  bad_word[4] = 0x12;  // second word no longer 1001
  // Overwrites the final terminator and keeps the length, so the missing terminator is the only
  // fault; the trailing-byte case below instead keeps the terminator and adds a byte after it.
  std::string unterminated = plain.substr(0, plain.size() - 1) + "x";
  const Case cases[] = {
      {"second word", bad_word},
      {"vendor differs", card_plaintext(other)},
      {"last string unterminated", unterminated},
      {"trailing byte", plain + std::string(1, 'x')},
  };
  for (const Case& c : cases) {
    auto r = server_->buy(record, c.plaintext);
    EXPECT_EQ(r.result, kResultMalformedCardData) << c.what << " " << r.failure;
  }
}

TEST_F(AuthdProtocol, TestModeNeverChargesAndIsRecordedAsTest) {
  struct Case {
    const char* vendor;
    const char* product;
    const char* card;
    int32_t result;
  };
  // Either the vendor or the product can select test mode: the third row has a vendor from the
  // catalog and only its product is TEST. The last row shows that the decline list still applies
  // there.
  const Case cases[] = {
      {"TEST", "Anything", "4111111111111111", kResultAuthorized},
      {"APPROVE", "Anything", "4111111111111111", kResultAuthorized},
      {"ACME", "TEST", "5555555555554444", kResultAuthorized},
      {"TEST", "Anything", "4000000000000002", kResultDeclined},
  };
  for (const Case& c : cases) {
    TestOrder o;
    o.vendor = c.vendor;
    o.product = c.product;
    // No catalog entry of this suite costs 777 cents, so these purchases pass only if test mode
    // does without the catalog price.
    o.price = "7.77";
    o.card = c.card;
    auto r = buy(o);
    EXPECT_EQ(r.result, c.result) << c.vendor << "/" << c.product << " " << r.failure;
    auto row = ledger_row(db_, r.transaction);
    ASSERT_EQ(row.size(), 15u);
    EXPECT_EQ(row["mode"], "test");
  }
}

TEST_F(AuthdProtocol, KeyMessageIsCanonicalSignedAndCarriesFreshNumbers) {
  std::set<uint32_t> seen;
  const ElGamalKey& enc = test_keys().enc;
  for (int i = 0; i < 20; ++i) {
    // Each round opens a connection of its own and leaves after the key message without sending
    // card data, so the numbers compared come from twenty separate requests.
    WireClient c(server_->address(), kPort, std::chrono::seconds(10));
    ASSERT_TRUE(c.send(frame_request(request_record(TestOrder{}))));
    ASSERT_EQ(c.read_int(), 0);
    auto m = read_key_message(c);
    ASSERT_TRUE(m);
    auto key = CheckKeyMessage(*m, test_keys().op_public);
    ASSERT_TRUE(key) << "signatures or layout do not check";
    EXPECT_EQ(key->enc.p, enc.p);
    EXPECT_EQ(key->enc.g, enc.g);
    EXPECT_EQ(key->enc.y, enc.y);
    // The digits are built again from the key and the transaction number and compared whole, so
    // another encoding of the same values would fail here.
    EXPECT_EQ(m->va, va_digits(enc, key->transaction));  // exactly p's digits after the header
    EXPECT_EQ(m->vb, vb_digits(enc));
    EXPECT_NE(key->transaction, 0u);
    EXPECT_TRUE(seen.insert(key->transaction).second) << "transaction number repeated";
  }
}

TEST_F(AuthdProtocol, LedgerListFilters) {
  TestOrder cheap;
  cheap.product = "Cheap";
  cheap.price = "0.50";
  ASSERT_EQ(buy(cheap).result, kResultAuthorized);
  auto rows = ledger_rows(db_, {"--product", "Cheap"});
  ASSERT_FALSE(rows.empty());
  for (auto& r : rows) EXPECT_EQ(r["product"], "Cheap");
  EXPECT_TRUE(ledger_rows(db_, {"--vendor", "NOBODY"}).empty());
  EXPECT_TRUE(ledger_rows(db_, {"--until", "2000-01-01"}).empty());
  EXPECT_EQ(ledger_rows(db_, {"--since", "2000-01-01"}).size(), ledger_rows(db_).size());
}

TEST_F(AuthdProtocol, NamesFromTheNetworkCannotForgeLedgerRows) {
  TestOrder o;
  // The vendor is in no catalog; the product TEST is what lets the order through. The backslash
  // has to be escaped as well, or a name holding the text \x0a would look the same as an escaped
  // line feed.
  o.vendor = "EVIL\n999\tforged\x1b[2J\\";
  o.product = "TEST";
  o.price = "1.00";
  auto r = buy(o);
  ASSERT_EQ(r.result, kResultAuthorized) << r.failure;
  auto row = ledger_row(db_, r.transaction);
  ASSERT_EQ(row.size(), 15u);
  EXPECT_EQ(row["vendor"], "EVIL\\x0a999\\x09forged\\x1b[2J\\x5c");
  // Looks at the whole listing, since a raw line feed or tab would show as a row with another
  // number of columns.
  for (const auto& other : ledger_rows(db_)) EXPECT_EQ(other.size(), 15u);
}
