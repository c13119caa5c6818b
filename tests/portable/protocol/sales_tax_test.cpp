// Minnesota sales tax on the order confirmation: the address check and the
// tax and total texts, against the amount the card data carries.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "purchase_order.h"
#include "sales_tax.h"

namespace {

// Covers the decision whether an address counts as Minnesota and the tax and total texts worked
// out from a price. Small tables fix single results, including rounding, the 32-bit limit and
// negative amounts. The sweep then sends each price through both UpdateTax and
// BuildPurchaseRequest and compares the texts with the card data amount, so a change to the
// rounding on one side alone fails. ReadCents turns the texts back into whole cents for that
// comparison.
struct AddressCase {
  const char* label;
  const char* address;
  bool minnesota;
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.label; }

class MinnesotaAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(MinnesotaAddress, Decides) {
  EXPECT_EQ(IsMinnesotaAddress(GetParam().address), GetParam().minnesota) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, MinnesotaAddress,
    ::testing::Values(
        AddressCase{"TownCommaMnZip", "12 Grand Ave\r\nSaint Paul, MN 55105", true},
        AddressCase{"TownCommaMinnesotaZip", "12 Grand Ave\r\nSaint Paul, Minnesota 55105", true},
        AddressCase{"MinnesotaAlone", "Minnesota", false}, AddressCase{"MinnesotaThenLineBreak", "Minnesota\r\n", true},
        AddressCase{"Minnetonka", "Minnetonka", false},
        AddressCase{"MinnetonkaWithZip", "400 Lake St\r\nMinnetonka 55345", false},
        AddressCase{"ColumnAveEndsTheSearch", "4 Column Ave\r\nDuluth, Minnesota 55802", false},
        AddressCase{"MnInsideAWord", "1 Autumn Rd\r\nBoston, MA 02110", false},
        AddressCase{"MnStartsTheText", "MN 55101", true}, AddressCase{"LowerCaseMn", "saint paul, mn 55101", true},
        AddressCase{"LowerCaseMinnesota", "duluth, minnesota 55802", true},
        AddressCase{"MinnAsAWordWithZip", "Duluth, Minn. 55802", true},
        AddressCase{"MinnAtTheEndNoDigit", "Duluth Minn", false},
        AddressCase{"MinnPrecededByALetter", "Aminn 55802", false}, AddressCase{"ZipOnly", "55101", false},
        AddressCase{"Empty", "", false}, AddressCase{"CrLfAfterMinnesota", "Duluth\r\nMinnesota\r\nUSA", true},
        AddressCase{"CrLfBeforeMinnesotaOnly", "Duluth\r\nMinnesota", false},
        AddressCase{"MnemonicWayTicksTax", "1 Mnemonic Way\r\nChicago, IL 60601", true},
        AddressCase{"MnAfterADigit", "55101MN", true},
        AddressCase{"NoMinnesota", "1 Main St\r\nChicago, IL 60601", false},
        AddressCase{"EightBitBeforeMn", "\xe9MN 55101", true}),
    [](const auto& p) { return std::string(p.param.label); });

struct TaxCase {
  const char* price;
  const char* tax;
  const char* total;
};

TEST(UpdateTax, TaxIsTheChargedTotalLessThePrice) {
  // The total is rounded first and the tax is the difference. 7.00 gives 745.5 cents, rounded up
  // to 746, so the tax is 0.46; 0.07 gives 7.455, rounded down to 7, so no tax is shown.
  for (const TaxCase& c : {TaxCase{"1.00", "0.07", "1.07"}, TaxCase{"19.99", "1.30", "21.29"},
                           TaxCase{"7.00", "0.46", "7.46"}, TaxCase{"0.50", "0.03", "0.53"},
                           TaxCase{"0.00", "0.00", "0.00"}, TaxCase{"0.07", "0.00", "0.07"},
                           TaxCase{"0.08", "0.01", "0.09"}, TaxCase{"100.00", "6.50", "106.50"}}) {
    // The starting text shows whether both strings are really replaced, even when the result is
    // zero.
    std::string tax = "poison", total = "poison";
    UpdateTax(c.price, true, tax, total);
    EXPECT_EQ(tax, c.tax) << c.price;
    EXPECT_EQ(total, c.total) << c.price;
  }
}

TEST(UpdateTax, WithoutTaxTheTotalIsThePriceText) {
  std::string tax = "poison", total = "poison";
  UpdateTax("19.99", false, tax, total);
  EXPECT_EQ(tax, "0.00");
  EXPECT_EQ(total, "19.99");
}

// The largest price a host can pass (2147483647 cents) cannot be carried
// with tax: nothing is shown rather than a total that would not be charged.
TEST(UpdateTax, PriceTheCardDataCannotCarryShowsNoAmounts) {
  std::string tax = "poison", total = "poison";
  UpdateTax("21474836.47", true, tax, total);
  EXPECT_EQ(tax, "");
  EXPECT_EQ(total, "");
  // 2016416384 cents with tax is 2147483448.96, rounded to 2147483449, which is 198 below the
  // largest 32-bit value.
  UpdateTax("20164163.84", true, tax, total);  // one that still fits
  EXPECT_EQ(total, "21474834.49");
  EXPECT_EQ(tax, "1310670.65");
}

TEST(UpdateTax, NegativeAmountsKeepTheirSign) {
  // The whole-dollar part of -5 cents is 0, which carries no sign, so the minus has to be written
  // separately.
  EXPECT_EQ(FormatCents(-5), "-0.05");
  EXPECT_EQ(FormatCents(-532), "-5.32");
  EXPECT_EQ(FormatCents(0), "0.00");
  EXPECT_EQ(FormatCents(2129), "21.29");
}

// Cents of a dollar text with two decimals, as the buyer reads it.
long long ReadCents(const std::string& text) {
  long long dollars = 0;
  int cents = 0;
  char tail = 0;
  // Exactly two conversions must succeed: the %c would take any character left after the cents and
  // make it three.
  EXPECT_EQ(std::sscanf(text.c_str(), "%lld.%2d%c", &dollars, &cents, &tail), 2) << text;
  // Requires the point and two digits at the end; otherwise 1.7 would be read as 1 dollar and 7
  // cents.
  EXPECT_EQ(text.size() - text.find('.'), 3u) << text;
  return dollars * 100 + cents;
}

// Every price from 0.01 to 999.99, its text made as the purchase makes it
// from the host's cents: the total shown is what the card data carries,
// and tax + price = total.
TEST(UpdateTax, SweepTotalIsTheCardDataAmountAndTaxPlusPrice) {
  int wrong = 0;
  // Stops after ten wrong prices, so that a general error does not print thousands of failures.
  for (int cents = 1; cents <= 99999 && wrong < 10; ++cents) {
    char price[32];
    // Rounding to two decimals hides the small error of the float product. The last condition of
    // ok confirms that the text still reads as the cents it came from.
    std::snprintf(price, sizeof price, "%.2f", static_cast<double>(static_cast<float>(cents) * 0.01f));
    std::string tax, total;
    UpdateTax(price, true, tax, total);
    // Only the price and the tax flag affect the amount; the fields left empty are accepted.
    PurchaseOrder order;
    order.price = price;
    order.taxApplies = 1;
    order.vendorId = "ACME";
    order.cardNumber = "4111111111111111";
    order.expiry = "12/30";
    PurchaseRequest request;
    CardData card;
    BuildPurchaseRequest(order, request, card);
    // For 19.99 the total reads 2129, equal to card.amount, and 130 + 1999 = 2129.
    const bool ok = ReadCents(total) == card.amount && ReadCents(tax) + ReadCents(price) == ReadCents(total) &&
                    ReadCents(price) == cents;
    if (!ok) {
      ++wrong;
      ADD_FAILURE() << price << ": tax " << tax << ", total " << total << ", charged " << card.amount;
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
