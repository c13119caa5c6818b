// Saving and loading the buyer record on Wine's registry: what lands in the
// registry, what comes back, and what a refusal leaves behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "des.h"
#include "registry/registry_errors.h"
#include "store/buyer_store.h"
#include "store/card_number_cipher.h"
#include "store_fixture.h"
#include "support/raw_registry.h"

namespace {

using storetest::PoisonedRecord;
using storetest::SampleRecord;
using storetest::StoreTest;
using storetest::TextFields;
using wintest::Binary;
using wintest::kProductRoot;
using wintest::ReadValue;
using wintest::Snapshot;
using wintest::StoredText;
using wintest::Text;
using wintest::WriteValue;

// Only the first eight characters, "correct ", make the key. The other passwords these tests use
// for refusal or overwriting differ from it within those eight.
constexpr char kPassword[] = "correct horse";

std::vector<std::uint8_t> Bytes(const CardNumberCipher& c) { return {c.begin(), c.end()}; }

// A missing value and an empty one both come back as no bytes, and the registry type is dropped.
// Tests that care about either compare ReadValue itself.
std::vector<std::uint8_t> StoredCardNumber() {
  const auto value = ReadValue(kProductRoot, "cardnum");
  return value ? value->data : std::vector<std::uint8_t>{};
}

// The value names a store holds, with their data.
std::map<std::string, wintest::RawValue> RootValues() {
  const wintest::TreeSnapshot tree = Snapshot(kProductRoot);
  // The snapshot is keyed by subkey path, and the empty path is the product root itself. A root
  // that does not exist gives the same empty map as a root without values.
  const auto top = tree.find("");
  return top == tree.end() ? std::map<std::string, wintest::RawValue>{} : top->second;
}

TEST_F(StoreTest, SaveWritesEveryTextValueAndTheEncryptedNumber) {
  BuyerRecord record = SampleRecord();
  ASSERT_EQ(SaveBuyerRecord(kPassword, record), 0);
  // The save writes the account number back into the caller's record, so the sample's "12345" is
  // gone after a success.
  EXPECT_EQ(record.actnum, "0");
  BuyerRecord expected = SampleRecord();
  expected.actnum = "0";
  for (const auto& [name, field] : TextFields()) EXPECT_EQ(ReadValue(kProductRoot, name), StoredText(expected.*field)) << name;
  // The number is encrypted a second time and compared byte for byte, which works only while the
  // same password and number give the same cipher, with no random part.
  EXPECT_EQ(ReadValue(kProductRoot, "cardnum"), Binary(Bytes(EncryptCardNumber(kPassword, "4111111111111"))));
  EXPECT_EQ(RootValues().size(), 13u);  // twelve values and the marker
}

TEST_F(StoreTest, LoadGivesBackEveryField) {
  BuyerRecord record = SampleRecord();
  ASSERT_EQ(SaveBuyerRecord(kPassword, record), 0);
  BuyerRecord loaded = PoisonedRecord();
  ASSERT_EQ(LoadBuyerRecord(kPassword, loaded), 0);
  // The comparison is with the saved record and not a new SampleRecord(), because the save changed
  // actnum to "0" and the load returns that.
  EXPECT_EQ(loaded, record);
}

struct PasswordCase {
  const char* label;
  const char* password;
  bool opens;
};
void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.label; }

class LoadPassword : public StoreTest, public ::testing::WithParamInterface<PasswordCase> {};

// Saved under "password-one": only the first 8 characters make the key.
TEST_P(LoadPassword, OnlyTheFirstEightCharactersDecide) {
  // Sixteen digits fill the whole cipher, so this number has no zero byte after it to mark its
  // end.
  BuyerRecord record = SampleRecord("5500000000000004");
  ASSERT_EQ(SaveBuyerRecord("password-one", record), 0);
  BuyerRecord loaded = PoisonedRecord();
  EXPECT_EQ(LoadBuyerRecord(GetParam().password, loaded), GetParam().opens ? 0 : 1);
  EXPECT_EQ(loaded.cardnum, GetParam().opens ? "5500000000000004" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, LoadPassword,
    ::testing::Values(PasswordCase{"Same", "password-one", true}, PasswordCase{"OtherTail", "password-two", true},
                      PasswordCase{"EightOnly", "password", true},
                      PasswordCase{"SevenOfThem", "passwor", false},  // the eighth key byte is then zero
                      PasswordCase{"OtherCase", "Password-one", false},
                      PasswordCase{"OtherEighth", "passworD-one", false}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(StoreTest, WrongPasswordEmptiesEveryFieldAndLeavesTheStore) {
  BuyerRecord record = SampleRecord();
  ASSERT_EQ(SaveBuyerRecord(kPassword, record), 0);
  const wintest::TreeSnapshot before = Snapshot(kProductRoot);
  BuyerRecord loaded = PoisonedRecord();
  EXPECT_EQ(LoadBuyerRecord("incorrect horse", loaded), 1);
  // The text values can be read without any key, so this checks that a refusal empties them too
  // and not just the card number.
  EXPECT_EQ(loaded, BuyerRecord{});
  EXPECT_EQ(Snapshot(kProductRoot), before);
}

// What a test that stops at the first zero byte of the decrypted number
// would take: the printable characters before that zero.
std::size_t PrintablePrefixBeforeZero(const std::string& password, const CardNumberCipher& stored) {
  std::uint8_t cipher[24] = {}, plain[24] = {}, key[8];
  std::copy(stored.begin(), stored.end(), cipher);
  DesKeyFromText(password.c_str(), key);
  std::int32_t length = 16;
  DesDecryptBuffer(key, plain, length, cipher);
  for (std::size_t i = 0; i < 16; ++i) {
    // Zero has to be tested before the printable range, since it is also below 0x20 and would
    // otherwise return 16.
    if (plain[i] == 0) return i;
    if (plain[i] < 0x20 || plain[i] > 0x7e) return 16;
  }
  return 16;
}

// Passwords whose decryption of the stored number begins with a zero byte
// (an empty number), or with a few printable bytes and then a zero (a
// garbage number). About one wrong password in 160 is like that; each one
// must be refused like any other.
TEST_F(StoreTest, WrongPasswordsWhoseNumberEndsEarlyAreRefused) {
  BuyerRecord record = SampleRecord();
  ASSERT_EQ(SaveBuyerRecord(kPassword, record), 0);
  const CardNumberCipher stored = EncryptCardNumber(kPassword, record.cardnum);
  // The search below works on a recomputed cipher, so it must first be shown to equal the bytes
  // the save stored.
  ASSERT_EQ(Bytes(stored), StoredCardNumber());
  std::string emptyNumber, garbageNumber;
  // The loop ends as soon as both kinds are found. The bound only stops a search that finds
  // nothing, and leaves the asserts below to report it.
  for (int i = 0; i < 200000 && (emptyNumber.empty() || garbageNumber.empty()); ++i) {
    char candidate[16];  // the first 8 characters differ from one to the next
    // One letter and seven padded digits make exactly eight characters, so the whole counter lies
    // within the key: 1234 gives "w0001234". With the final zero that is nine bytes of the
    // sixteen.
    std::snprintf(candidate, sizeof candidate, "w%07d", i);
    const std::size_t prefix = PrintablePrefixBeforeZero(candidate, stored);
    if (prefix == 0 && emptyNumber.empty()) emptyNumber = candidate;
    if (prefix > 0 && prefix < 16 && garbageNumber.empty()) garbageNumber = candidate;
  }
  // Without these two checks an unfound password would stay empty and be refused for its length,
  // which is a different path that leaves the record unchanged.
  ASSERT_FALSE(emptyNumber.empty());
  ASSERT_FALSE(garbageNumber.empty());
  const wintest::TreeSnapshot before = Snapshot(kProductRoot);
  for (const std::string& password : {emptyNumber, garbageNumber}) {
    BuyerRecord loaded = PoisonedRecord();
    EXPECT_EQ(LoadBuyerRecord(password, loaded), 1) << password;
    EXPECT_EQ(loaded, BuyerRecord{}) << password;
  }
  EXPECT_EQ(Snapshot(kProductRoot), before);
}

TEST_F(StoreTest, PasswordOfFiveCharactersIsRefusedBeforeAnyRegistryWork) {
  BuyerRecord loaded = PoisonedRecord();
  EXPECT_EQ(LoadBuyerRecord("12345", loaded), 1);
  // A password that is too short leaves the caller's record as it was, unlike a wrong password of
  // sufficient length, which empties it.
  EXPECT_EQ(loaded, PoisonedRecord());
  BuyerRecord record = SampleRecord();
  EXPECT_EQ(SaveBuyerRecord("12345", record), 1);
  EXPECT_EQ(record, SampleRecord());
  // Any registry object would have created the product root.
  EXPECT_FALSE(wintest::KeyExists(kProductRoot));
}

TEST_F(StoreTest, PasswordOfSixCharactersIsEnough) {
  BuyerRecord record = SampleRecord();
  // Six is the shortest accepted length. The key bytes past the end of the password are zero, and
  // save and load must fill them alike.
  ASSERT_EQ(SaveBuyerRecord("123456", record), 0);
  BuyerRecord loaded;
  EXPECT_EQ(LoadBuyerRecord("123456", loaded), 0);
  EXPECT_EQ(loaded, record);
}

class SaveWithoutField : public StoreTest, public ::testing::WithParamInterface<const char*> {};

// The card number needs its own branch because TextFields() does not list it. An unknown name
// gives a null member pointer, which the tests apply without a check, so the instantiation may use
// only real field names.
std::string BuyerRecord::*FieldNamed(const std::string& wanted) {
  if (wanted == "cardnum") return &BuyerRecord::cardnum;
  for (const auto& [name, field] : TextFields())
    if (wanted == name) return field;
  return nullptr;
}

TEST_P(SaveWithoutField, LeavesAFreshRootUntouched) {
  BuyerRecord record = SampleRecord();
  record.*FieldNamed(GetParam()) = "";
  const BuyerRecord given = record;
  EXPECT_EQ(SaveBuyerRecord(kPassword, record), 1);
  EXPECT_EQ(record, given);  // actnum not set either
  EXPECT_FALSE(wintest::KeyExists(kProductRoot));
  EXPECT_FALSE(wintest::KeyExists(kProductRoot, HKEY_CURRENT_USER));
}

TEST_P(SaveWithoutField, LeavesAStoredRecordAsItWas) {
  BuyerRecord stored = SampleRecord();
  ASSERT_EQ(SaveBuyerRecord(kPassword, stored), 0);
  const wintest::TreeSnapshot before = Snapshot(kProductRoot);
  // Number, name and password all differ from the stored record, so even a partial write before
  // the refusal would show in the snapshot.
  BuyerRecord record = SampleRecord("5500000000000004");
  record.name = "Charles Babbage";
  record.*FieldNamed(GetParam()) = "";
  EXPECT_EQ(SaveBuyerRecord("another password", record), 1);
  EXPECT_EQ(Snapshot(kProductRoot), before);
}

INSTANTIATE_TEST_SUITE_P(RequiredFields, SaveWithoutField,
                         ::testing::Values("name", "addr", "tel", "cardnum", "cardtype", "carddt"),
                         [](const auto& p) { return std::string(p.param); });

TEST_F(StoreTest, OptionalFieldsMayBeEmpty) {
  BuyerRecord record = SampleRecord();
  record.email = record.compname = record.cname = record.caddr = record.ctel = "";
  ASSERT_EQ(SaveBuyerRecord(kPassword, record), 0);
  BuyerRecord loaded;
  ASSERT_EQ(LoadBuyerRecord(kPassword, loaded), 0);
  EXPECT_EQ(loaded, record);
}

TEST_F(StoreTest, AccountNumberIsAlwaysZero) {
  BuyerRecord record = SampleRecord();
  record.actnum = "998877";
  ASSERT_EQ(SaveBuyerRecord(kPassword, record), 0);
  EXPECT_EQ(record.actnum, "0");
  EXPECT_EQ(ReadValue(kProductRoot, "actnum"), StoredText("0"));
  // A foreign account number is planted to show that the load returns "0" whatever the registry
  // holds, and does not correct the stored value.
  WriteValue(kProductRoot, "actnum", Text("777"));
  BuyerRecord loaded;
  ASSERT_EQ(LoadBuyerRecord(kPassword, loaded), 0);
  EXPECT_EQ(loaded.actnum, "0");
  EXPECT_EQ(ReadValue(kProductRoot, "actnum"), Text("777"));  // read is not a write
}

class UnstorableNumber : public StoreTest, public ::testing::WithParamInterface<const char*> {};

// Numbers the load could not give back as they were: refused before any
// registry work, since a record that cannot be opened is worse than none.
TEST_P(UnstorableNumber, IsRefusedAndNothingIsTouched) {
  BuyerRecord record = SampleRecord(GetParam());
  EXPECT_EQ(SaveBuyerRecord(kPassword, record), 1);
  EXPECT_EQ(record, SampleRecord(GetParam()));
  EXPECT_FALSE(wintest::KeyExists(kProductRoot));
}

// The first two are longer than the 16 characters a cipher can hold; the rest contain an asterisk
// or a byte outside 0x20 to 0x7e. The literals are split after the hex escapes because an escape
// would otherwise swallow the digits that follow it.
INSTANTIATE_TEST_SUITE_P(Numbers, UnstorableNumber,
                         ::testing::Values("41111111111111111", "4111111111111111111111111111111", "41111*1111",
                                           "4111\t111111", "4111\x7f" "111111", "4111\xe9" "111111"));

struct StoredFormCase {
  const char* label;
  wintest::RawValue cardnum;
};
void PrintTo(const StoredFormCase& c, std::ostream* os) { *os << c.label; }

std::vector<std::uint8_t> Cipher(const std::string& number) { return Bytes(EncryptCardNumber(kPassword, number)); }

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::uint8_t> Head(std::vector<std::uint8_t> a, std::size_t n) {
  a.resize(n);
  return a;
}

// Card numbers of a form this component never writes, several of them the
// right password's encryption of a printable text: none opens.
std::vector<StoredFormCase> StoredForms() {
  // The 17 and 24 byte forms begin with a complete valid cipher, so a load that looked only at the
  // first 16 bytes would open them. The last form has the right bytes and length, and only its
  // registry type is wrong.
  return {
      {"EightBytes", Binary(Head(Cipher("41111111"), 8))},
      {"FifteenBytes", Binary(Head(Cipher("4111111111111111"), 15))},
      {"SeventeenBytes", Binary(Concat(Cipher("4111111111111111"), {0x41}))},
      {"TwentyFourBytes", Binary(Concat(Cipher("4111111111111111"), Head(Cipher(""), 8)))},
      {"TwoHundredFiftyFiveBytes", Binary(std::vector<std::uint8_t>(255, 0x41))},
      {"ThreeHundredBytes", Binary(std::vector<std::uint8_t>(300, 0x41))},
      {"Empty", Binary({})},
      {"SixteenBytesOfTypeNone", {REG_NONE, Cipher("4111111111111111")}},
  };
}

class StoredCardNumberForm : public StoreTest, public ::testing::WithParamInterface<StoredFormCase> {};

TEST_P(StoredCardNumberForm, IsRefusedLikeAWrongPassword) {
  BuyerRecord record = SampleRecord();
  ASSERT_EQ(SaveBuyerRecord(kPassword, record), 0);
  WriteValue(kProductRoot, "cardnum", GetParam().cardnum);
  // Taken after the bad number is planted, so the final comparison shows that the refusal neither
  // repairs nor deletes it.
  const wintest::TreeSnapshot before = Snapshot(kProductRoot);
  BuyerRecord loaded = PoisonedRecord();
  EXPECT_EQ(LoadBuyerRecord(kPassword, loaded), 1);
  EXPECT_EQ(loaded, BuyerRecord{});
  EXPECT_EQ(Snapshot(kProductRoot), before);
}

INSTANTIATE_TEST_SUITE_P(Forms, StoredCardNumberForm, ::testing::ValuesIn(StoredForms()),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(StoreTest, MissingCardNumberIsRefusedLikeAWrongPassword) {
  BuyerRecord record = SampleRecord();
  ASSERT_EQ(SaveBuyerRecord(kPassword, record), 0);
  wintest::DeleteValue(kProductRoot, "cardnum");
  BuyerRecord loaded = PoisonedRecord();
  EXPECT_EQ(LoadBuyerRecord(kPassword, loaded), 1);
  EXPECT_EQ(loaded, BuyerRecord{});
  EXPECT_EQ(ReadValue(kProductRoot, "cardnum"), std::nullopt);
}

TEST_F(StoreTest, LoadOfAnUnreadableTextThrowsAndLeavesTheRecord) {
  BuyerRecord record = SampleRecord();
  ASSERT_EQ(SaveBuyerRecord(kPassword, record), 0);
  WriteValue(kProductRoot, "caddr", Text(std::string(300, 'x')));
  BuyerRecord loaded = PoisonedRecord();
  EXPECT_THROW(LoadBuyerRecord(kPassword, loaded), CRegistryEType);
  // An exception is a third outcome beside 0 and 1: the record is neither emptied nor half filled,
  // even though the password is right and other texts are readable.
  EXPECT_EQ(loaded, PoisonedRecord());
}

TEST_F(StoreTest, TextValuesOfAnotherTypeLoadAsEmpty) {
  BuyerRecord record = SampleRecord();
  ASSERT_EQ(SaveBuyerRecord(kPassword, record), 0);
  WriteValue(kProductRoot, "email", wintest::Dword(7));
  BuyerRecord loaded;
  ASSERT_EQ(LoadBuyerRecord(kPassword, loaded), 0);
  EXPECT_EQ(loaded.email, "");
  EXPECT_EQ(ReadValue(kProductRoot, "email"), wintest::Dword(7));  // a read is not a write
}

using StoreVolatileParent = wintest::WithUncreatableProductRoot<StoreTest>;

// Neither the machine's root nor the user's can be created: writes throw,
// reads find an empty store.
TEST_F(StoreVolatileParent, WritesToARootThatCannotBeCreatedThrow) {
  BuyerRecord record = SampleRecord();
  EXPECT_THROW(SaveBuyerRecord(kPassword, record), CRegistryECreate);
  EXPECT_THROW(CheckRecordVersion(), CRegistryECreate);  // it marks the empty store
  EXPECT_EQ(record, SampleRecord());
  EXPECT_FALSE(HasBuyerRecord());
  EXPECT_EQ(LoadBuyerRecord(kPassword, record), 1);
  EXPECT_EQ(EraseBuyerRecord(), EraseOutcome::kErased);
  EXPECT_FALSE(wintest::KeyExists(kProductRoot));
}

// Any storable number under any password of 6 or more characters comes
// back: no record this component writes fails its own password test.
TEST(CardNumberCipher, EveryStorableNumberOpensWithItsPassword) {
  // The fixed seed makes a failing trial number repeatable with the same standard library.
  std::mt19937 random(0xca4d);
  std::uniform_int_distribution<int> printable(0x20, 0x7e);
  for (int trial = 0; trial < 20000; ++trial) {
    std::string number, password;
    // Lengths run from 1 to 16 and start again: trial 15 gives 16, trial 16 gives 1. The longest
    // ones leave no padding.
    const int numberLength = 1 + trial % 16;
    while (static_cast<int>(number.size()) < numberLength) {
      const char c = static_cast<char>(printable(random));
      // An asterisk is drawn again rather than counted, because a number containing one is not
      // storable. The number still reaches its full length.
      if (c != '*') number += c;
    }
    // Lengths run from 6 to 15, so passwords shorter than, equal to and longer than the eight key
    // characters all occur.
    for (int i = 0; i < 6 + trial % 10; ++i) password += static_cast<char>(printable(random));
    ASSERT_TRUE(IsStorableCardNumber(number));
    const auto back = DecryptCardNumber(password, EncryptCardNumber(password, number));
    // This has to stop the test, since reading the number from an empty result on the next line
    // would be undefined.
    ASSERT_TRUE(back.has_value()) << "trial " << trial;
    ASSERT_EQ(*back, number) << "trial " << trial;
  }
}

}  // namespace
