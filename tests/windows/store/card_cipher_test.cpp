// The stored card number against OpenSSL's DES: the table was made at build
// time by the openssl program from each password and number, with the key
// and padding rules applied there on their own. So a store this component
// writes opens with any correct DES.
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <vector>

#include "openssl_card_ciphers.h"
#include "store/buyer_store.h"
#include "store_fixture.h"
#include "support/raw_registry.h"
#include "support/reg_tool.h"

void PrintTo(const OpensslCardCipher& c, std::ostream* os) { *os << c.label; }

namespace {

using storetest::SampleRecord;
using storetest::StoreTest;
using wintest::kProductRoot;
using wintest::ReadValue;

class CardCipher : public storetest::StoreTest, public ::testing::WithParamInterface<OpensslCardCipher> {};

TEST_P(CardCipher, StoredBytesAreOpensslsEncryptionAndLoadBack) {
  const OpensslCardCipher& c = GetParam();
  BuyerRecord record = SampleRecord(c.number);
  ASSERT_EQ(SaveBuyerRecord(c.password, record), 0);
  const std::vector<std::uint8_t> expected(c.stored, c.stored + 16);
  EXPECT_EQ(ReadValue(kProductRoot, "cardnum"), wintest::Binary(expected));

  BuyerRecord loaded;
  ASSERT_EQ(LoadBuyerRecord(c.password, loaded), 0);
  EXPECT_EQ(loaded.cardnum, c.number);
}

INSTANTIATE_TEST_SUITE_P(Openssl, CardCipher, ::testing::ValuesIn(kOpensslCardCiphers),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(StoreTest, RegToolSeesTheSixteenBytesAsBinary) {
  const OpensslCardCipher& c = kOpensslCardCiphers[0];
  BuyerRecord record = SampleRecord(c.number);
  ASSERT_EQ(SaveBuyerRecord(c.password, record), 0);
  std::ostringstream hex;
  for (std::uint8_t b : c.stored) hex << std::uppercase << std::hex << std::setw(2) << std::setfill('0') << int(b);
  const wintest::RegToolListing listing = wintest::RegQuery(kProductRoot);
  ASSERT_TRUE(listing.ok) << listing.output;
  ASSERT_TRUE(listing.values.count("cardnum")) << listing.output;
  EXPECT_EQ(listing.values.at("cardnum"), (wintest::RegToolValue{"REG_BINARY", hex.str()})) << listing.output;
}

}  // namespace
