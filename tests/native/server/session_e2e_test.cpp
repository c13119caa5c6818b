// The component's own transaction session (CTransactionSession over the
// POSIX connection, with the built-in verification key) against the real
// server, signing with the matching operator key.
#include <gtest/gtest.h>

#include "authd_fixture.h"
#include "card_blocks.h"
#include "crypto/decryptor.h"
#include "crypto/keyfile.h"
#include "purchase_order.h"
#include "transaction_error.h"
#include "transaction_session.h"
#include "wire/result_codes.h"
#include "wire_layout.h"

namespace {

// Sends purchases through the component's session to a running authd server and checks each
// outcome on the client side and, in most tests, in the server's database too.
// BuildPurchaseRequest turns an order into request bytes and card data, CTransactionSession::Run
// sends them, and the result is read from its return value and from the global TransactionError,
// which the next run may change. The suite shares one server and one database, so rows pile up
// from test to test and a test that counts them there takes the count first. Tests that need other
// options or keys start a server of their own on another loopback address.
class AuthdSession : public ::testing::Test {
 protected:
  // Runs once before the first test. Without an operator key it returns early and server_ stays
  // null, which is what SetUp looks at to skip.
  static void SetUpTestSuite() {
    if (std::string(CARTWELL_TEST_OPERATOR_KEY).empty()) return;
    dir_ = new TempDir;
    db_ = dir_->file("ledger.db");
    // Catalog prices are whole cents while orders carry decimal text: 1999 here is matched by
    // "19.99" in an order, and 50 by "0.50".
    for (auto [product, price, enabled] : {std::tuple{"Zorin", "1999", true}, std::tuple{"Old", "500", false},
                                           std::tuple{"Cheap", "50", true}}) {
      std::vector<std::string> args = {"catalog", "add", "ACME", product, price, "--db", db_};
      if (!enabled) args.push_back("--disabled");
      ASSERT_EQ(authd_command(args).exit_code, 0);
    }
    server_ = new AuthdServer("127.0.0.105", db_, {},
                              operator_key_args(CARTWELL_TEST_OPERATOR_KEY, CARTWELL_TEST_ENCRYPTION_KEY));
  }
  // The server goes first, since its database lies in the directory that dir_ owns. Both pointers
  // are null when the suite was skipped, and deleting null does nothing.
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests use server_ without checking
    // it.
    if (!server_) GTEST_SKIP() << "no operator private key in this build (CARTWELL_OPERATOR_KEY not given)";
  }

  // Static because googletest makes a new fixture object for each test, while these must last for
  // the whole suite.
  static TempDir* dir_;
  static std::string db_;
  static AuthdServer* server_;
};
TempDir* AuthdSession::dir_;
std::string AuthdSession::db_;
AuthdServer* AuthdSession::server_;

// Varies just the fields the cases are about and fixes the rest; the cardholder is the same person
// as the user.
PurchaseOrder order_for(const char* vendor, const char* product, const char* price, const char* card,
                        const char* expiry, int tax) {
  PurchaseOrder o;
  o.userName = "Ann Buyer";
  o.userAddress = "1 Main St\r\nDuluth";
  o.userPhone = "555-0100";
  o.cardholderName = o.userName;
  o.cardholderAddress = o.userAddress;
  o.cardholderPhone = o.userPhone;
  o.companyName = "Buyer Inc";
  o.price = price;
  o.cardNumber = card;
  o.productId = product;
  o.vendorId = vendor;
  o.expiry = expiry;
  o.additional = "e2e";
  o.email = "ann@example.com";
  o.taxApplies = tax;
  return o;
}

}  // namespace

TEST_F(AuthdSession, RealSessionGetsEachOutcomeAndTheLedgerAgrees) {
  struct Case {
    const char* what;
    PurchaseOrder order;
    int32_t run;          // what Run returns
    int32_t error;        // TransactionError afterwards
    const char* ledger;   // result recorded, "" when nothing is recorded
    const char* mode;
  };
  const Case cases[] = {
      {"good purchase with tax", order_for("ACME", "Zorin", "19.99", "4111111111111111", "12/39", 1), 0, 0, "1", "simulated"},
      {"unknown vendor", order_for("NOBODY", "Zorin", "19.99", "4111111111111111", "12/39", 0), -1, 20001, "", ""},
      {"disabled product", order_for("ACME", "Old", "5.00", "4111111111111111", "12/39", 0), -1, 20001, "", ""},
      {"price differs", order_for("ACME", "Zorin", "9.99", "4111111111111111", "12/39", 0), -1, 20005, "", ""},
      {"declined card", order_for("ACME", "Zorin", "19.99", "4000000000000002", "12/39", 0), -1, 50005, "5", "simulated"},
      {"expired card", order_for("ACME", "Zorin", "19.99", "4111111111111111", "01/21", 0), -1, 50005, "5", "simulated"},
      {"acquirer unreachable", order_for("ACME", "Zorin", "19.99", "4000000000000119", "12/39", 0), -1, 30007, "30007", "simulated"},
      {"test mode", order_for("TEST", "Demo", "3.00", "5555555555554444", "12/39", 0), 0, 0, "1", "test"},
      {"tax and a small price", order_for("ACME", "Cheap", "0.50", "4111111111111111", "12/39", 1), 0, 0, "1", "simulated"},
      {"card number with spaces", order_for("ACME", "Zorin", "19.99", "5555 5555 5555 4444", "12/39", 0), 0, 0, "1", "simulated"},
      {"check digit wrong", order_for("ACME", "Zorin", "19.99", "4111111111111112", "12/39", 0), -1, 50005, "5", "simulated"},
      {"product unavailable", order_for("ACME", "Zorin", "19.99", "4000000000000127", "12/39", 0), -1, 50050, "50050", "simulated"},
      {"price unreadable", order_for("ACME", "Zorin", "19.9", "4111111111111111", "12/39", 0), -1, 20005, "", ""},
  };
  // Both versions of the exchange, the component's session against the
  // real server: the outcomes are the same, and a version-2 authorization
  // is captured only through the component's acknowledgement.
  for (ProtocolVersion version : {ProtocolVersion::kVersion1, ProtocolVersion::kVersion2})
  for (const Case& c : cases) {
    SCOPED_TRACE(version == ProtocolVersion::kVersion1 ? "version 1" : "version 2");
    size_t before = ledger_rows(db_).size();
    PurchaseRequest request;
    CardData card;
    BuildPurchaseRequest(c.order, request, card, version);
    CTransactionSession session(server_->address(), version);
    int32_t rc = session.Run(request.bytes.data(), static_cast<int32_t>(request.bytes.size()), card);
    EXPECT_EQ(rc, c.run) << c.what;
    EXPECT_EQ(TransactionError, c.error) << c.what;
    auto rows = ledger_rows(db_);
    if (std::string(c.ledger).empty()) {
      // Refused in the first reply: a row with the refusal, no card, no charge.
      ASSERT_EQ(rows.size(), before + 1) << c.what;
      EXPECT_EQ(rows.back()["result"], std::to_string(c.error)) << c.what;
      EXPECT_EQ(rows.back()["brand"] + rows.back()["last4"] + rows.back()["expiry"], "") << c.what;
      continue;
    }
    ASSERT_EQ(rows.size(), before + 1) << c.what;
    const auto& row = rows.back();
    EXPECT_EQ(row["vendor"], c.order.vendorId) << c.what;
    EXPECT_EQ(row["amount_cents"], std::to_string(card.amount)) << c.what;
    EXPECT_EQ(row["last4"], c.order.cardNumber.substr(c.order.cardNumber.size() - 4)) << c.what;
    EXPECT_EQ(row["mode"], c.mode) << c.what;
    EXPECT_EQ(row["result"], c.ledger) << c.what;
    ASSERT_GE(row.size(), 14u) << c.what;
    EXPECT_EQ(row["protocol"], version == ProtocolVersion::kVersion1 ? "1" : "2") << c.what;
    if (version == ProtocolVersion::kVersion2 && c.run == 0) {
      EXPECT_EQ(row["state"], "captured") << c.what;
    }
  }
}

// The product is in this server's catalog at the order's price, so neither 20001 nor 20005 can be
// the reason for the refusal.
TEST_F(AuthdSession, VersionBelowTheServersMinimumIsRefused) {
  TempDir dir;
  std::string db = dir.file("ledger.db");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  AuthdServer strict("127.0.0.106", db, {"--min-version", "101"},
                     operator_key_args(CARTWELL_TEST_OPERATOR_KEY, CARTWELL_TEST_ENCRYPTION_KEY));
  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(order_for("ACME", "Zorin", "19.99", "4111111111111111", "12/39", 0), request, card);
  CTransactionSession session(strict.address());
  EXPECT_EQ(session.Run(request.bytes.data(), static_cast<int32_t>(request.bytes.size()), card), -1);
  EXPECT_EQ(TransactionError, authd::kReplyVersionTooOld);
}

TEST_F(AuthdSession, ServerThatRefusesVersion1StillServesTheComponentsDefault) {
  TempDir dir;
  std::string db = dir.file("ledger.db");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  AuthdServer strict("127.0.0.113", db, {"--min-protocol", "2"},
                     operator_key_args(CARTWELL_TEST_OPERATOR_KEY, CARTWELL_TEST_ENCRYPTION_KEY));
  for (auto [version, run, error] : {std::tuple{ProtocolVersion::kVersion1, -1, int32_t{authd::kReplyVersionTooOld}},
                                     std::tuple{kDefaultProtocolVersion, 0, int32_t{0}}}) {
    PurchaseRequest request;
    CardData card;
    BuildPurchaseRequest(order_for("ACME", "Zorin", "19.99", "4111111111111111", "12/39", 0), request, card, version);
    CTransactionSession session(strict.address(), version);
    EXPECT_EQ(session.Run(request.bytes.data(), static_cast<int32_t>(request.bytes.size()), card), run);
    EXPECT_EQ(TransactionError, error);
  }
  auto rows = ledger_rows(db);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["state"], "refused");
  EXPECT_EQ(rows[1]["state"], "captured");
}

namespace {

// Runs one purchase with the default protocol version. The session is gone on return, but
// TransactionError still holds its outcome for the caller. The card data is copied to sent before
// the run, so the caller has it even if the run fails.
int32_t run_session(const std::string& address, const PurchaseOrder& order, CardData* sent = nullptr) {
  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(order, request, card);
  if (sent) *sent = card;
  CTransactionSession session(address);
  return session.Run(request.bytes.data(), static_cast<int32_t>(request.bytes.size()), card);
}

// The block size follows from the key's modulus p, so tests compute it from the key file and still
// fit if the key size changes.
uint32_t block_size_of_key(const std::string& path) {
  return authd::block_size_for(authd::read_key_file(path, authd::KeyKind::EncryptionPrivate).p);
}

}  // namespace

// L mod b = 1: the last block is the address's zero byte alone, all zero,
// and its honest encryption has c = 0. The server once answered 4 (50004)
// to every such order, and a retry could never help.
TEST_F(AuthdSession, CardDataWhoseLastBlockIsAllZeroIsAuthorized) {
  const uint32_t b = block_size_of_key(CARTWELL_TEST_ENCRYPTION_KEY);
  PurchaseOrder order = order_for("ACME", "Zorin", "19.99", "4111111111111111", "12/39", 0);
  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(order, request, card);
  const size_t base = SerializeCardData(card).size() - order.cardholderAddress.size();
  const size_t want = b + 1;  // one full block and one zero byte
  ASSERT_GT(want, base);
  order.cardholderAddress = std::string(want - base, 'a');
  CardData sent;
  size_t before = ledger_rows(db_).size();
  EXPECT_EQ(run_session(server_->address(), order, &sent), 0);
  EXPECT_EQ(TransactionError, 0);
  ASSERT_EQ(SerializeCardData(sent).size() % b, 1u);
  auto rows = ledger_rows(db_);
  ASSERT_EQ(rows.size(), before + 1);
  EXPECT_EQ(rows.back()["result"], "1");
}

// keygen's smallest, default and largest encryption keys all pass the
// component's checks on the key message, and a purchase goes through.
TEST_F(AuthdSession, KeysOfEverySizeKeygenMakesAreAcceptedByTheSession) {
  struct Case {
    const char* bits;
    std::string key;
    const char* address;
  };
  const std::string sized = CARTWELL_TEST_KEYS_BY_SIZE;
  const Case cases[] = {{"1024", sized + "/1024/encryption.key", "127.0.0.151"},
                        {"2048", CARTWELL_TEST_ENCRYPTION_KEY, "127.0.0.152"},
                        {"2720", sized + "/2720/encryption.key", "127.0.0.153"}};
  for (const Case& c : cases) {
    // Each key needs its own server, which is destroyed at the end of the pass. They use the
    // suite's database, so the product is already in the catalog.
    AuthdServer server(c.address, db_, {},
                       operator_key_args(CARTWELL_TEST_OPERATOR_KEY, c.key));
    EXPECT_EQ(run_session(server.address(), order_for("ACME", "Zorin", "19.99", "4111111111111111", "12/39", 1)), 0)
        << c.bits << " bits";
    EXPECT_EQ(TransactionError, 0) << c.bits << " bits";
  }
}

// The longest strings the component's card data holds, in a test purchase
// (product TEST) so that any vendor goes: the server reads every field the
// component can fill, over several blocks.
TEST_F(AuthdSession, FullestCardDataTheComponentBuildsIsAuthorized) {
  PurchaseOrder order = order_for("", "TEST", "7.77", "4111111111111111", "12/39", 0);
  order.vendorId = std::string(wire::kCardVendorCapacity - 1, 'V');
  order.cardholderName = std::string(wire::kCardholderNameCapacity - 1, 'n');
  order.cardholderAddress = std::string(wire::kCardholderAddressCapacity - 1, 'a');
  CardData sent;
  size_t before = ledger_rows(db_).size();
  EXPECT_EQ(run_session(server_->address(), order, &sent), 0);
  EXPECT_EQ(TransactionError, 0);
  EXPECT_GT(SerializeCardData(sent).size(), 2 * block_size_of_key(CARTWELL_TEST_ENCRYPTION_KEY));
  auto rows = ledger_rows(db_);
  ASSERT_EQ(rows.size(), before + 1);
  EXPECT_EQ(rows.back()["vendor"], order.vendorId);
  EXPECT_EQ(rows.back()["mode"], "test");
  EXPECT_EQ(rows.back()["result"], "1");
}
