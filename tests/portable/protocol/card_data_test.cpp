// The byte form of the card data block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "purchase_order.h"

namespace {

TEST(CardDataSerialization, LittleEndianWordsThenTerminatedStrings) {
  CardData card;
  card.amount = 0x01020304;
  std::strcpy(card.vendor, "V");
  std::strcpy(card.cardNumber, "4111");
  std::strcpy(card.expiry, "09/29");
  std::strcpy(card.cardholderName, "");
  std::strcpy(card.cardholderAddress, "A\r\nB");
  std::vector<uint8_t> expected = {0, 0, 0, 0, 0xe9, 0x03, 0, 0, 0x04, 0x03, 0x02, 0x01};
  for (const char* s : {"V", "4111", "09/29", "", "A\r\nB"}) {
    expected.insert(expected.end(), s, s + std::strlen(s) + 1);
  }
  std::vector<uint8_t> bytes = SerializeCardData(card);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(bytes.size(), 17u + 1 + 4 + 5 + 0 + 4);
}

TEST(CardDataSerialization, NegativeAmountIsTwosComplement) {
  CardData card;
  card.amount = -2;
  std::vector<uint8_t> bytes = SerializeCardData(card);
  ASSERT_EQ(bytes.size(), 17u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 12),
            (std::vector<uint8_t>{0xfe, 0xff, 0xff, 0xff}));
}

// A field filled to the last byte without its terminator must not pull the
// next field's bytes into the message.
TEST(CardDataSerialization, UnterminatedFieldIsRefused) {
  CardData card;
  std::memset(card.cardNumber, '4', sizeof card.cardNumber);
  try {
    SerializeCardData(card);
    ADD_FAILURE() << "no exception";
  } catch (const CRecordFieldTooLong& e) {
    EXPECT_NE(std::string(e.what()).find("card number"), std::string::npos) << e.what();
  }
}

}  // namespace
