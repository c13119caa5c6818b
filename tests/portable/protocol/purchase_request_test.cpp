// The purchase request record and the card data block built from an order.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "purchase_order.h"

namespace {

// The valid order that the tests start from, each changing only the field it is about. Altering a
// value here alters the lengths and the neighbouring fields that the expected strings spell out.
PurchaseOrder SampleOrder() {
  PurchaseOrder o;
  o.userName = "Ann";
  o.userAddress = "1 Main St";
  o.userPhone = "555-0100";
  o.cardholderName = "Ann Lee";
  o.cardholderAddress = "2 Oak Ave";
  o.cardholderPhone = "555-0101";
  o.companyName = "Lee Co";
  o.accountNumber = "42";
  o.price = "19.99";
  o.cardNumber = "4111111111111111";
  o.productId = "ZORIN";
  o.vendorId = "HALVORN";
  o.expiry = "09/29";
  o.additional = "extra";
  o.isMasterCard = 0;
  o.email = "ann@example.com";
  o.taxApplies = 1;
  return o;
}

struct Built {
  PurchaseRequest request;
  CardData card;
};

// Returns both outputs together. An exception from BuildPurchaseRequest passes through, so an
// unexpected refusal fails the calling test.
Built Build(const PurchaseOrder& order) {
  Built b;
  BuildPurchaseRequest(order, b.request, b.card);
  return b;
}

TEST(PurchaseRequest, FullRecord) {
  // Each field is its length in four hexadecimal digits followed by its bytes, with no separator:
  // the 15 characters of the email address give 000f. The order of the fields is part of the
  // format. The card number and the expiry date do not appear here; they go into the card data
  // only.
  EXPECT_EQ(Build(SampleOrder()).request.bytes,
            "0003Ann"
            "00091 Main St"
            "0008555-0100"
            "0007Ann Lee"
            "00092 Oak Ave"
            "0008555-0101"
            "0006Lee Co"
            "0005ZORIN"
            "0007HALVORN"
            "000519.99"
            "00011"
            "000242"
            "0005extra"
            "000fann@example.com"
            "0003100"
            "0003BUY");
}

struct FieldCase {
  const char* name;
  std::function<void(PurchaseOrder&)> change;
  // Most cases run on into the next field's length, so that a match also proves where the field
  // ends. "0003Ann0009" would not be found if a trailing blank had been kept after the name.
  std::string expected;  // appears in the record exactly so
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class RequestField : public testing::TestWithParam<FieldCase> {};

// Searches the whole record, since a changed length moves everything behind it. The record is
// printed when the text is not found.
TEST_P(RequestField, IsEncodedAsExpected) {
  PurchaseOrder order = SampleOrder();
  GetParam().change(order);
  std::string bytes = Build(order).request.bytes;
  EXPECT_NE(bytes.find(GetParam().expected), std::string::npos) << bytes;
}

// Trimming takes blanks, tabs and line breaks off the ends but leaves a line break inside: the
// two-line address is 9 + 2 + 6 = 17 characters, or 0011. An account with nothing left is sent as
// "0", hence 0001 and 0, while a user name with nothing left is sent with length 0000. The
// NotTrimmed cases pin the fields that must go out exactly as typed.
INSTANTIATE_TEST_SUITE_P(
    Fields, RequestField,
    testing::Values(
        FieldCase{"NameTrimmedBothEnds", [](PurchaseOrder& o) { o.userName = " \t\v\fAnn \r\n"; }, "0003Ann0009"},
        FieldCase{"TwoLineAddress", [](PurchaseOrder& o) { o.userAddress = "1 Main St\r\nDuluth\r\n"; },
                  "00111 Main St\r\nDuluth0008"},
        FieldCase{"EmptyAccountIsZero", [](PurchaseOrder& o) { o.accountNumber = ""; }, "000100005extra"},
        FieldCase{"BlankAccountIsZero", [](PurchaseOrder& o) { o.accountNumber = " \t\r\n"; }, "000100005extra"},
        FieldCase{"PriceTrimmed", [](PurchaseOrder& o) { o.price = " 19.99\n"; }, "000519.990001"},
        FieldCase{"CompanyTrimmed", [](PurchaseOrder& o) { o.companyName = "\tLee Co  "; }, "0006Lee Co0005"},
        FieldCase{"NoTax", [](PurchaseOrder& o) { o.taxApplies = 0; }, "000519.9900010"},
        FieldCase{"VendorNotTrimmed", [](PurchaseOrder& o) { o.vendorId = " HALVORN "; }, "0009 HALVORN 0005"},
        FieldCase{"ProductNotTrimmed", [](PurchaseOrder& o) { o.productId = "ZORIN "; }, "0006ZORIN 0007"},
        FieldCase{"AdditionalNotTrimmed", [](PurchaseOrder& o) { o.additional = " x\n"; }, "0003 x\n000f"},
        FieldCase{"EmailNotTrimmed", [](PurchaseOrder& o) { o.email = "a@b "; }, "0004a@b 0003100"},
        FieldCase{"EmptyUserName", [](PurchaseOrder& o) { o.userName = "  "; }, "00000009"}),
    [](const testing::TestParamInfo<FieldCase>& p) { return p.param.name; });

TEST(PurchaseRequest, CardDataFromOrder) {
  PurchaseOrder order = SampleOrder();
  order.vendorId = " HALVORN ";
  order.cardNumber = " 4111 1111 1111 1111 ";
  order.cardholderName = "  Ann Lee\t";
  order.cardholderAddress = "\r\n2 Oak Ave\r\nDuluth\r\n";
  CardData card = Build(order).card;
  EXPECT_EQ(card.first, 0);
  EXPECT_EQ(card.second, 1001);
  EXPECT_EQ(card.amount, 2129);
  EXPECT_STREQ(card.vendor, " HALVORN ");
  EXPECT_STREQ(card.cardNumber, " 4111 1111 1111 1111 ");
  EXPECT_STREQ(card.expiry, "09/29");
  EXPECT_STREQ(card.cardholderName, "Ann Lee");
  EXPECT_STREQ(card.cardholderAddress, "2 Oak Ave\r\nDuluth");
}

struct AmountCase {
  const char* price;
  int32_t tax;
  int32_t cents;
};

void PrintTo(const AmountCase& c, std::ostream* os) { *os << c.price << " tax " << c.tax; }

class Amount : public testing::TestWithParam<AmountCase> {};

TEST_P(Amount, InCents) {
  EXPECT_EQ(AmountInCents(GetParam().price, GetParam().tax), GetParam().cents)
      << GetParam().price << " tax " << GetParam().tax;
}

// Tax is 6.5 percent and the result is rounded to the nearest cent, so 50 cents become 53.25 and
// then 53. A price without decimals is whole dollars, and an empty one counts as zero. The last
// case is the largest value an int32_t holds.
INSTANTIATE_TEST_SUITE_P(
    Prices, Amount,
    testing::Values(AmountCase{"19.99", 1, 2129}, AmountCase{"19.99", 0, 1999},
                    AmountCase{"0.50", 1, 53}, AmountCase{"0.00", 1, 0},
                    AmountCase{"1.00", 1, 107},  // 106.5 cents rounds up
                    AmountCase{"0.07", 1, 7},    // 7.455 rounds down
                    AmountCase{"19", 0, 1900}, AmountCase{"", 1, 0},
                    // 32-bit intermediates would overflow here
                    AmountCase{"20000000.00", 1, 2130000000},
                    AmountCase{"21474836.47", 0, 2147483647}));

// The first price fits by itself but not with tax, when it would be about 2287070084 cents. The
// second is too large even without tax.
TEST(Amount, TooLargeForTheRecordIsRefused) {
  EXPECT_THROW(AmountInCents("21474836.47", 1), CRecordFieldTooLong);
  EXPECT_THROW(AmountInCents("99999999999.00", 0), CRecordFieldTooLong);
}

// A refused order leaves the caller's records as they were.
void ExpectRefused(const PurchaseOrder& order, const std::string& field, const std::string& limit) {
  // Marker values that a build would overwrite, so that a record filled only in part before the
  // refusal is noticed below.
  PurchaseRequest request{"untouched"};
  CardData card;
  card.amount = -7;
  std::strcpy(card.vendor, "untouched");
  try {
    BuildPurchaseRequest(order, request, card);
    // ADD_FAILURE does not leave the function, so the records are still checked when no exception
    // came.
    ADD_FAILURE() << "no exception for " << field;
  } catch (const CRecordFieldTooLong& e) {
    std::string what = e.what();
    EXPECT_NE(what.find(field), std::string::npos) << what;
    EXPECT_NE(what.find(limit), std::string::npos) << what;
  }
  EXPECT_EQ(request.bytes, "untouched");
  EXPECT_EQ(card.amount, -7);
  EXPECT_STREQ(card.vendor, "untouched");
}

TEST(PurchaseRequest, FieldOf65536BytesIsRefused) {
  PurchaseOrder order = SampleOrder();
  // 65535 is ffff, the largest length that four hexadecimal digits can express; one byte more
  // would need a fifth digit.
  order.userAddress.assign(65535, 'a');
  EXPECT_NE(Build(order).request.bytes.find("ffffaaaa"), std::string::npos);
  order.userAddress.assign(65536, 'a');
  ExpectRefused(order, "user address", "65535");
  // Starts from a fresh order, because the address is still too long and could be the field named
  // in the refusal.
  order = SampleOrder();
  order.additional.assign(70000, 'x');
  ExpectRefused(order, "additional text", "65535");
}

// The pointer to member lets one test body fill whichever text of the order a case names. The
// field's words must appear in the exception's message, so a change of wording there has to be
// made here too.
struct CardLimit {
  const char* field;
  std::string PurchaseOrder::*member;
  size_t limit;
};

void PrintTo(const CardLimit& c, std::ostream* os) { *os << c.field; }

class CardFieldLimit : public testing::TestWithParam<CardLimit> {};

TEST_P(CardFieldLimit, FitsAtLimitRefusedBeyond) {
  const CardLimit& c = GetParam();
  PurchaseOrder order = SampleOrder();
  (order.*c.member).assign(c.limit, '7');
  Built fits = Build(order);
  // The size depends on the length of the texts, not on that of the arrays holding them: 17 bytes
  // and the five texts. With a vendor of 511 characters that is 17 + 511 + 16 + 5 + 7 + 9 = 565.
  EXPECT_EQ(SerializeCardData(fits.card).size(),
            17 + std::strlen(fits.card.vendor) + std::strlen(fits.card.cardNumber) +
                std::strlen(fits.card.expiry) + std::strlen(fits.card.cardholderName) +
                std::strlen(fits.card.cardholderAddress));
  (order.*c.member).assign(c.limit + 1, '7');
  ExpectRefused(order, c.field, std::to_string(c.limit));
}

INSTANTIATE_TEST_SUITE_P(Fields, CardFieldLimit,
                         testing::Values(CardLimit{"vendor identifier", &PurchaseOrder::vendorId, 511},
                                         CardLimit{"card number", &PurchaseOrder::cardNumber, 31},
                                         CardLimit{"expiry date", &PurchaseOrder::expiry, 10},
                                         CardLimit{"cardholder name", &PurchaseOrder::cardholderName, 511},
                                         CardLimit{"cardholder address", &PurchaseOrder::cardholderAddress, 512}),
                         [](const testing::TestParamInfo<CardLimit>& p) {
                           // GoogleTest allows no blanks in a parameter's name, so "card number"
                           // becomes "cardnumber".
                           std::string name = p.param.field;
                           std::erase(name, ' ');
                           return name;
                         });

// The limit applies to what is sent, after trimming.
TEST(PurchaseRequest, TrimmedCardholderNameFitsAtLimit) {
  PurchaseOrder order = SampleOrder();
  // 515 characters as typed, which would be over the limit if it were checked before the two
  // blanks and the line break are removed.
  order.cardholderName = "  " + std::string(511, 'n') + "\r\n";
  EXPECT_EQ(std::strlen(Build(order).card.cardholderName), 511u);
}

}  // namespace
