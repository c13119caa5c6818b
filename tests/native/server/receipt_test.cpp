// Receipts: the worked example of docs/receipts.md byte for byte and under
// three independent checks (openssl, `cartwell-authd receipt verify`, the
// component's own check through its key seam), then real purchases of the
// component's session against the real server, whose receipts openssl and
// the component accept and the ledger keeps with the row.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "authd_fixture.h"
#include "crypto/p256_key.h"
#include "purchase_order.h"
#include "receipt_check.h"
#include "transaction_error.h"
#include "transaction_session.h"
#include "wire/receipt.h"

namespace {

// A file that cannot be opened reads as an empty string, which the callers notice through their
// own checks.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  // Binary mode keeps signature bytes and line ends as they are. The stream closes on return, so a
  // process started next reads the whole text.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The fenced block of docs/receipts.md that opens with "```NAME".
std::string doc_block(const std::string& name) {
  const std::string doc = read_file(CARTWELL_TEST_RECEIPTS_DOC);
  // The line feed belongs to the search text: without it, a search for the block "receipt" could
  // stop at the fence of "receipt-key". The returned text keeps the line end before the closing
  // fence, which a receipt needs.
  const std::string open = "```" + name + "\n";
  size_t at = doc.find(open);
  if (at == std::string::npos) return "";
  at += open.size();
  size_t end = doc.find("```\n", at);
  return end == std::string::npos ? "" : doc.substr(at, end - at);
}

// The example's purchase, as the page describes it.
authd::ReceiptFields example_fields() {
  // These values and the documented block have to change together, because the encoder's output is
  // compared with the page byte for byte. The amounts add up, 1999 + 130 = 2129, and the extra
  // text holds spaces, a percent sign and a two-byte UTF-8 letter so that the escaping is
  // exercised.
  authd::ReceiptFields f;
  f.key_fingerprint = "a76959e72e74b8ed";
  f.vendor = "ACME";
  f.product = "Zorin";
  f.extra = "licence 7/A% f\xc3\xbcr";
  f.transaction = 4242;
  f.amount_cents = 2129;
  f.price_cents = 1999;
  f.tax_cents = 130;
  f.captured = 1798770600;  // 2027-01-01T02:30:00Z
  f.buyer_name = "Ada Lovelace";
  f.buyer_email = "ada@example.com";
  return f;
}

// `openssl dgst -sha256 -verify PUB` over the receipt split as the page says.
bool openssl_accepts(TempDir& dir, const std::string& receipt, const std::string& pub_path) {
  // A receipt that does not split is refused here, before openssl runs. That matters for forgeries
  // that break the form, such as one without its signature line, since there is then no signature
  // to hand over.
  auto parts = authd::split_receipt(receipt);
  if (!parts) return false;
  write_file(dir.file("body"), parts->body);
  write_file(dir.file("sig"), parts->der_signature);
  RunResult r = run_process(
      {CARTWELL_TEST_OPENSSL, "dgst", "-sha256", "-verify", pub_path, "-signature", dir.file("sig"), dir.file("body")});
  return r.exit_code == 0 && r.out.find("Verified OK") != std::string::npos;
}

// Gives back the exit status itself, so that callers can ask for exactly 1, a refused receipt, and
// not take some other failure of the command for a refusal.
int authd_verify(TempDir& dir, const std::string& receipt, const std::string& pub_path) {
  write_file(dir.file("receipt.txt"), receipt);
  return authd_command({"receipt", "verify", "--pub", pub_path, dir.file("receipt.txt")}).exit_code;
}

bool component_accepts(const std::string& receipt, const authd::P256PublicKey& key, const std::string& fingerprint) {
  // The point needs a name because ReceiptKey is handed a pointer into it; the bytes must live
  // until the check returns.
  const auto point = key.public_point();
  return ReceiptValid(receipt.data(), receipt.size(), ReceiptKey{point.data(), fingerprint.c_str()});
}

// Changes that each check must refuse: a byte of the body, of the
// signature, a line taken away, a key line naming another key.
std::vector<std::pair<const char*, std::string>> forgeries(const std::string& good) {
  std::vector<std::pair<const char*, std::string>> out;
  std::string amount = good;
  // "amount_cents " is 13 characters long, so this overwrites the first digit of the amount: 2129
  // becomes 9129. The search cannot hit a value by mistake, as spaces inside values are written
  // %20.
  amount.replace(amount.find("amount_cents ") + 13, 1, "9");
  out.push_back({"another amount", amount});
  std::string sig = good;
  // Ten characters of "signature " and ten more lead to the eleventh base64 character. Swapping A
  // and B there makes sure that the character changes and that the text is still base64, so the
  // refusal has to come from the signature itself.
  const size_t s = sig.find("signature ") + 20;
  sig[s] = sig[s] == 'A' ? 'B' : 'A';
  out.push_back({"a byte of the signature", sig});
  std::string dropped = good;
  const size_t extra = dropped.find("extra ");
  // The added 1 takes the line end away too, which leaves the other lines well formed.
  dropped.erase(extra, dropped.find('\n', extra) - extra + 1);
  out.push_back({"a line taken away", dropped});
  out.push_back({"no signature line", good.substr(0, good.find("signature "))});
  std::string crlf = good;
  crlf.insert(crlf.find('\n'), "\r");
  out.push_back({"a CR LF line end", crlf});
  return out;
}

}  // namespace

// The same receipt goes through openssl, the command and the component, first as documented and
// then in each forged form, so a check that is laxer than the others shows up under the name of
// the forgery it let through.
TEST(ReceiptExample, BodyIsTheDocumentedBytesAndEveryCheckAcceptsItsSignature) {
  const std::string receipt = doc_block("receipt");
  const std::string pem = doc_block("receipt-key");
  ASSERT_FALSE(receipt.empty()) << "no receipt block in " << CARTWELL_TEST_RECEIPTS_DOC;
  ASSERT_FALSE(pem.empty());
  auto parts = authd::split_receipt(receipt);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->body, authd::receipt_body(example_fields())) << "the encoder and the page differ";
  authd::P256PublicKey key = authd::P256PublicKey::from_pem(pem);
  EXPECT_EQ(key.fingerprint(), "a76959e72e74b8ed");
  TempDir dir;
  write_file(dir.file("example.pub"), pem);
  EXPECT_TRUE(openssl_accepts(dir, receipt, dir.file("example.pub")));
  EXPECT_EQ(authd_verify(dir, receipt, dir.file("example.pub")), 0);
  EXPECT_TRUE(component_accepts(receipt, key, key.fingerprint()));
  for (const auto& [what, forged] : forgeries(receipt)) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(openssl_accepts(dir, forged, dir.file("example.pub")));
    EXPECT_EQ(authd_verify(dir, forged, dir.file("example.pub")), 1);
    EXPECT_FALSE(component_accepts(forged, key, key.fingerprint()));
  }
  // Signed by this key but naming another on its key line.
  EXPECT_FALSE(component_accepts(receipt, key, "0000000000000000"));
  // A key the receipt was not signed with.
  authd::P256PrivateKey other = authd::P256PrivateKey::generate();
  write_file(dir.file("other.pub"), other.public_pem());
  EXPECT_FALSE(openssl_accepts(dir, receipt, dir.file("other.pub")));
  EXPECT_EQ(authd_verify(dir, receipt, dir.file("other.pub")), 1);
  // Passes the fingerprint of the right key with the wrong key's point. The key line then matches,
  // and only the signature can be the reason for the refusal.
  EXPECT_FALSE(component_accepts(receipt, other.public_key(), key.fingerprint()));
}

TEST(ReceiptEncoding, EscapesEveryByteThatCouldSplitALineOrAValue) {
  // The bytes left alone run from ! (0x21) to ~ (0x7E), except the percent sign that starts an
  // escape. Space, control bytes and everything from 0x7F up become % and two upper-case hex
  // digits. The case with the NUL gives its length, as the string would otherwise end at that
  // byte.
  const struct {
    std::string raw, escaped;
  } cases[] = {
      {"ACME", "ACME"},
      {"a b", "a%20b"},
      {"100%", "100%25"},
      {std::string("\0\n\r\t", 4), "%00%0A%0D%09"},
      {"\x7f\x80\xff", "%7F%80%FF"},
      {"!~", "!~"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(authd::escape_receipt_value(c.raw), c.escaped) << c.escaped;
  // A vendor that tries to add a line of its own gets one value.
  authd::ReceiptFields f = example_fields();
  f.extra = "x\nsignature AAAA";
  const std::string body = authd::receipt_body(f);
  EXPECT_NE(body.find("extra x%0Asignature%20AAAA\n"), std::string::npos) << body;
  // A line feed let through raw from the extra text would make this 13.
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 12);
  // Names past the ledger's bound are cut there, so a receipt stays bounded.
  f.vendor = std::string(5000, '%');
  // Percent sign, space and line feed each grow to three characters, so these names give the
  // longest body that the cut allows. The size is checked with the signature line added, as that
  // is what has to fit the limit of the wire.
  f.product = std::string(5000, ' ');
  f.extra = std::string(5000, '\n');
  authd::P256PrivateKey key = authd::P256PrivateKey::generate();
  const std::string longest = authd::receipt_body(f);
  const auto der = key.sign_der(reinterpret_cast<const uint8_t*>(longest.data()), longest.size());
  EXPECT_LE(authd::signed_receipt(longest, std::string(der.begin(), der.end())).size(),
            static_cast<size_t>(wire::kMaxReceiptBytes));
}

TEST(ReceiptEncoding, SplitRefusesWhatIsNotOneCanonicalReceipt) {
  const std::string good = doc_block("receipt");
  ASSERT_TRUE(authd::split_receipt(good).has_value());
  const std::string head = good.substr(0, good.find("signature "));
  // Skips the ten characters of "signature " and keeps the final line end, which the cases below
  // count on when they cut from the back.
  const std::string sig = good.substr(good.find("signature ") + 10);
  // Each text breaks one rule. 19 is the length of the version line with its line end, so only the
  // version changes. Cutting 2 from the end removes the line end and one base64 character. Cutting
  // 3 and adding == keeps the length a multiple of four, so a check of the length alone would not
  // refuse it.
  const std::string bad[] = {
      "",
      "cartwell-receipt 2\n" + head.substr(19) + "signature " + sig,
      head,
      head + "signature " + sig.substr(0, sig.size() - 1),         // no final line end
      head + "signature " + sig.substr(0, sig.size() - 2) + "\n",  // base64 cut short
      head + "signature " + sig.substr(0, sig.size() - 3) + "==\n",
      head + "signature =" + sig.substr(1),
      head + "signature " + sig + "trailing\n",
  };
  for (const std::string& b : bad) EXPECT_FALSE(authd::split_receipt(b).has_value()) << b;
}

namespace {

// One server with a receipt key serves the suite, and purchases are made by the component's own
// session. A build without the operator key starts no server; the null pointer then tells SetUp to
// skip each test before its body runs.
class ReceiptPurchase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::string(CARTWELL_TEST_OPERATOR_KEY).empty()) return;
    dir_ = new TempDir;
    db_ = dir_->file("ledger.db");
    ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db_}).exit_code, 0);
    std::vector<std::string> keys = operator_key_args(CARTWELL_TEST_OPERATOR_KEY, CARTWELL_TEST_ENCRYPTION_KEY);
    keys.insert(keys.end(), {"--receipt-key", CARTWELL_TEST_RECEIPT_KEY});
    server_ = new AuthdServer("127.0.0.147", db_, {}, keys);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "no operator private key in this build (CARTWELL_OPERATOR_KEY not given)";
  }

  // Copies of what the session reports, because the session itself ends when buy returns.
  struct Bought {
    int32_t run;
    ReceiptOutcome status;
    std::string receipt;
    uint32_t transaction;
  };
  // Buys 19.99 plus tax through the component's own request builder, so request and card data come
  // from one order. Request and session must name the same protocol version; version 2 is the one
  // whose purchases bring a receipt.
  static Bought buy(const std::string& address, const std::string& extra, const char* card = "4111111111111111") {
    PurchaseOrder o;
    o.userName = "Ann Buyer";
    o.userAddress = "1 Main St";
    o.cardholderName = o.userName;
    o.cardholderAddress = o.userAddress;
    o.price = "19.99";
    o.cardNumber = card;
    o.productId = "Zorin";
    o.vendorId = "ACME";
    o.expiry = "12/39";
    o.additional = extra;
    o.email = "ann@example.com";
    o.taxApplies = 1;
    PurchaseRequest request;
    CardData data;
    BuildPurchaseRequest(o, request, data, ProtocolVersion::kVersion2);
    CTransactionSession session(address, ProtocolVersion::kVersion2);
    // Run has to finish before the status, the receipt and the transaction number are read for the
    // returned value.
    const int32_t run = session.Run(request.bytes.data(), static_cast<int32_t>(request.bytes.size()), data);
    return {run, session.ReceiptStatus(), session.Receipt(), TransactionNumber};
  }

  static TempDir* dir_;
  static std::string db_;
  static AuthdServer* server_;
};
TempDir* ReceiptPurchase::dir_;
std::string ReceiptPurchase::db_;
AuthdServer* ReceiptPurchase::server_;

}  // namespace

TEST_F(ReceiptPurchase, CapturedPurchaseBringsAReceiptThatOpensslAndTheComponentAcceptAndTheLedgerKeeps) {
  // Quotes, SQL text, a terminal escape and a byte that is not valid UTF-8 travel as one value.
  // They have to come back unchanged from the receipt, and escaped wherever the operator reads
  // them.
  const std::string extra = "order 'A-17'; DROP TABLE ledger; \x1b[31m\xff";
  Bought b = buy(server_->address(), extra);
  ASSERT_EQ(b.run, 0) << TransactionError;
  ASSERT_EQ(b.status, ReceiptOutcome::kReceived);
  EXPECT_TRUE(ReceiptValid(b.receipt.data(), b.receipt.size(), BuiltInReceiptKey()));
  TempDir dir;
  EXPECT_TRUE(openssl_accepts(dir, b.receipt, CARTWELL_TEST_RECEIPT_PUB));
  EXPECT_EQ(ReceiptField(b.receipt, "transaction"), std::to_string(b.transaction));
  // Equal to the raw text, so reading the field undoes the receipt's percent escapes.
  EXPECT_EQ(ReceiptField(b.receipt, "extra"), extra);
  EXPECT_EQ(ReceiptField(b.receipt, "amount_cents"), "2129");
  EXPECT_EQ(ReceiptField(b.receipt, "tax_cents"), "130");
  for (const auto& [what, forged] : forgeries(b.receipt)) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(ReceiptValid(forged.data(), forged.size(), BuiltInReceiptKey()));
    EXPECT_EQ(authd_verify(dir, forged, CARTWELL_TEST_RECEIPT_PUB), 1);
  }
  // The ledger: the same bytes with the row, the extra text escaped for the terminal.
  RunResult shown = authd_command({"transactions", "show", std::to_string(b.transaction), "--receipt", "--db", db_});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out, b.receipt);
  RunResult row = authd_command({"transactions", "show", std::to_string(b.transaction), "--db", db_});
  ASSERT_EQ(row.exit_code, 0) << row.err;
  EXPECT_NE(row.out.find("state captured\n"), std::string::npos) << row.out;
  EXPECT_NE(row.out.find("extra order 'A-17'; DROP TABLE ledger; \\x1b[31m\\xff\n"), std::string::npos) << row.out;
  EXPECT_EQ(row.out.find('\x1b'), std::string::npos) << "no terminal escape reaches the operator";
  RunResult listed = authd_command({"transactions", "list", "--vendor", "ACME", "--since", "2020-01-01", "--until",
                                    "2100-01-01", "--format", "json", "--db", db_});
  // The escape byte is escaped twice here: the ledger shows it as \x1b, and JSON then doubles that
  // backslash to \\x1b.
  EXPECT_NE(listed.out.find("\"extra\": \"order 'A-17'; DROP TABLE ledger; \\\\x1b[31m\\\\xff\""), std::string::npos)
      << listed.out;
  EXPECT_EQ(authd_command({"transactions", "show", "999999", "--db", db_}).exit_code, 1);
}

TEST_F(ReceiptPurchase, ADeclinedPurchaseHasNoReceiptStep) {
  Bought b = buy(server_->address(), "", "4000000000000002");
  EXPECT_EQ(b.run, -1);
  EXPECT_EQ(TransactionError, 50005);
  // Not asked differs from missing: after a decline the session does not try for a receipt, while
  // a server without a receipt key is asked and has none.
  EXPECT_EQ(b.status, ReceiptOutcome::kNotAsked);
  EXPECT_TRUE(b.receipt.empty());
}

// A server without a receipt key still captures: the purchase stands, the
// receipt step says there is none.
TEST_F(ReceiptPurchase, WithoutAReceiptKeyThePurchaseStandsWithoutAReceipt) {
  TempDir dir;
  const std::string db = dir.file("ledger.db");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  // Needs an address of its own, since the suite's server is still running and both are reached on
  // the same port.
  AuthdServer keyless("127.0.0.148", db, {},
                      operator_key_args(CARTWELL_TEST_OPERATOR_KEY, CARTWELL_TEST_ENCRYPTION_KEY));
  Bought b = buy(keyless.address(), "x");
  EXPECT_EQ(b.run, 0);
  EXPECT_EQ(b.status, ReceiptOutcome::kMissing);
  EXPECT_TRUE(b.receipt.empty());
  auto rows = ledger_rows(db);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["state"], "captured");
}

// The purchase tool says what came of the receipt step and writes a receipt
// that verifies where it is asked to; without a receipt key on the server it
// says none came, and the purchase stands either way.
TEST_F(ReceiptPurchase, ThePurchaseToolSaysWhatCameOfTheReceiptAndWritesAValidOne) {
  TempDir dir;
  const std::string out = dir.file("receipt.txt");
  // Both runs below name the same output file, so whatever the first leaves there has to be gone
  // before the second.
  auto purchase = [&](const std::string& address) {
    return run_process(
        {CARTWELL_PURCHASE_PATH, "--server", address, "--port", std::to_string(kPort), "--vendor", "ACME", "--product",
         "Zorin", "--price", "19.99", "--card", "4111111111111111", "--expiry", "12/39", "--receipt", out},
        std::chrono::seconds(60));
  };
  RunResult bought = purchase(server_->address());
  ASSERT_EQ(bought.exit_code, 0) << bought.out << bought.err;
  EXPECT_NE(bought.out.find("receipt: "), std::string::npos) << bought.out;
  EXPECT_NE(bought.out.find("signed by the receipt key built in"), std::string::npos) << bought.out;
  std::ifstream in(out, std::ios::binary);
  std::stringstream receipt;
  receipt << in.rdbuf();
  EXPECT_TRUE(openssl_accepts(dir, receipt.str(), CARTWELL_TEST_RECEIPT_PUB));

  // Without this the file of the first purchase would still be there, and the last check could not
  // tell whether the second run wrote one.
  std::remove(out.c_str());
  TempDir other;
  const std::string db = other.file("ledger.db");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  AuthdServer keyless("127.0.0.148", db, {},
                      operator_key_args(CARTWELL_TEST_OPERATOR_KEY, CARTWELL_TEST_ENCRYPTION_KEY));
  RunResult none = purchase(keyless.address());
  EXPECT_EQ(none.exit_code, 0) << none.out << none.err;
  EXPECT_NE(none.out.find("receipt: none came (the purchase stands)"), std::string::npos) << none.out;
  EXPECT_FALSE(std::ifstream(out).good()) << "nothing is written without a receipt";
}
