// Typed, cached registry values against the real registry.
#include <gtest/gtest.h>

#include "registry/registry_dword.h"
#include "registry/registry_string.h"
#include "registry_fixture.h"
#include "support/raw_registry.h"

namespace {

using wintest::Binary;
using wintest::Dword;
using wintest::kProductRoot;
using wintest::RawValue;
using wintest::ReadValue;
using wintest::StoredText;
using wintest::Text;
using wintest::TextWithZero;
using wintest::WriteValue;

TEST_F(RegistryTest, ConstructionWritesNothingAndAbsentValuesReadAsDefaults) {
  CRegistryString text("greeting", "hello");
  CRegistryString empty("nothing", "");
  CRegistryDword number("count", 7);
  EXPECT_EQ(text.Get(), "hello");
  EXPECT_EQ(empty.Get(), "");
  EXPECT_EQ(number.Get(), 7u);
  EXPECT_FALSE(text.Exists());
  // Exists() alone would not show this: a key created without a value would also make it false.
  EXPECT_FALSE(wintest::KeyExists(kProductRoot));  // not even the key
}

TEST_F(RegistryTest, DefaultLeavesAPresentValueOfTheSameType) {
  WriteValue(kProductRoot, "greeting", Text("stored"));
  WriteValue(kProductRoot, "count", Dword(5));
  CRegistryString text("greeting", "default");
  CRegistryDword number("count", 9);
  EXPECT_EQ(ReadValue(kProductRoot, "greeting"), Text("stored"));  // as written, no zero added
  EXPECT_EQ(ReadValue(kProductRoot, "count"), Dword(5));
  EXPECT_EQ(text.Get(), "stored");
  EXPECT_EQ(number.Get(), 5u);
}

// The table is built before any fixture has set the product root, so a case holds a function and
// not a ready registry object. A plain function pointer is enough because the lambdas capture
// nothing.
struct MismatchCase {
  const char* label;
  // Makes a failing case print its label instead of its raw bytes.
  friend void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.label; }
  RawValue stored;
  bool (*readsAsDefault)();
};

class RegistryMismatch : public RegistryTest, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(RegistryMismatch, AValueOfAnotherTypeReadsAsTheDefaultAndStays) {
  WriteValue(kProductRoot, "v", GetParam().stored);
  EXPECT_TRUE(GetParam().readsAsDefault());
  // Compares type and bytes, so a default written over the foreign value would show.
  EXPECT_EQ(ReadValue(kProductRoot, "v"), GetParam().stored);
}

// The registry type decides, not the content or the length: the text "12" is not parsed as a
// number and reads as 0, and four binary bytes, the size of a DWORD, still read as the default 3.
INSTANTIATE_TEST_SUITE_P(
    Types, RegistryMismatch,
    ::testing::Values(
        MismatchCase{"BinaryIsEmptyText", Binary({1, 2, 3}), [] { return CRegistryString("v", "").Get().empty(); }},
        MismatchCase{"DwordIsDefaultText", Dword(5), [] { return CRegistryString("v", "x").Get() == "x"; }},
        MismatchCase{"TextIsZero", Text("12"), [] { return CRegistryDword("v", 0).Get() == 0u; }},
        MismatchCase{"BinaryIsDefaultNumber", Binary({1, 2, 3, 4}), [] { return CRegistryDword("v", 3).Get() == 3u; }}),
    [](const auto& p) { return std::string(p.param.label); });

// An empty optional stands for a value that was never written, while its key exists.
struct StoredCase {
  const char* label;
  friend void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.label; }
  std::optional<RawValue> stored;
};

class RegistryWrongType : public RegistryTest, public ::testing::WithParamInterface<StoredCase> {};

// An object built without a default has nothing to fall back on, so the absent value and the wrong
// type both end in the same type error.
TEST_P(RegistryWrongType, GetThrowsTypeError) {
  wintest::CreateKey(kProductRoot);
  if (GetParam().stored) WriteValue(kProductRoot, "v", *GetParam().stored);
  // The (root, path, name) form writes no default, so the stored value stays.
  CRegistryString value(HKEY_LOCAL_MACHINE, kProductRoot, "v", wintest::kView32);
  EXPECT_THROW(value.Get(), CRegistryEType);
  // For the Missing case both sides are nullopt, which shows that the failed Get created no value.
  EXPECT_EQ(ReadValue(kProductRoot, "v"), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Stored, RegistryWrongType,
                         ::testing::Values(StoredCase{"Missing", std::nullopt}, StoredCase{"Dword", Dword(3)},
                                           StoredCase{"Binary", Binary({'a', 'b'})}),
                         [](const auto& p) { return std::string(p.param.label); });

// A Get that throws must leave the object unloaded. The second throw and the later success both
// depend on that, since the same object has to go back to the registry each time.
TEST_F(RegistryTest, FailedGetIsRetriedNotCached) {
  wintest::CreateKey(kProductRoot);
  CRegistryString value(HKEY_LOCAL_MACHINE, kProductRoot, "v", wintest::kView32);
  EXPECT_THROW(value.Get(), CRegistryEType);
  EXPECT_THROW(value.Get(), CRegistryEType);  // no empty text from a read that failed
  WriteValue(kProductRoot, "v", Text("later"));
  EXPECT_EQ(value.Get(), "later");
}

TEST_F(RegistryTest, SetStoresAtMost255Characters) {
  const std::string longText(300, 'q');
  {
    CRegistryString value("long", "");
    // Of 300 characters the first 255 are kept; the rest is cut off without an exception.
    value.Set(longText);
  }
  EXPECT_EQ(ReadValue(kProductRoot, "long"), StoredText(longText.substr(0, 255)));
  // A new object has nothing cached, so this Get shows what the registry holds.
  CRegistryString again("long", "");
  EXPECT_EQ(again.Get(), longText.substr(0, 255));
}

TEST_F(RegistryTest, DwordIsStoredLeastSignificantByteFirst) {
  {
    CRegistryDword value("n", 0);
    // Four different bytes, so any wrong order would be noticed.
    value.Set(0xA1B2C3D4u);
  }
  EXPECT_EQ(ReadValue(kProductRoot, "n"), (RawValue{REG_DWORD, {0xD4, 0xC3, 0xB2, 0xA1}}));
  CRegistryDword again("n", 0);
  EXPECT_EQ(again.Get(), 0xA1B2C3D4u);
}

// The cache belongs to one object. The first object keeps the "old" it has loaded although the
// second writes "new" to the same value, and only a third, which has not read yet, sees the
// change.
TEST_F(RegistryTest, GetReadsTheRegistryOnce) {
  WriteValue(kProductRoot, "v", Text("old"));
  CRegistryString first("v", "");
  ASSERT_EQ(first.Get(), "old");
  CRegistryString second("v", "");
  second.Set("new");
  EXPECT_EQ(first.Get(), "old");
  CRegistryString third("v", "");
  EXPECT_EQ(third.Get(), "new");
}

// Handing out the default does not count as loading, so a value that appears later is still found
// by the same object.
TEST_F(RegistryTest, ADefaultIsNotCached) {
  CRegistryString value("v", "default");
  ASSERT_EQ(value.Get(), "default");
  WriteValue(kProductRoot, "v", Text("stored"));
  EXPECT_EQ(value.Get(), "stored");
}

// Set writes to the registry but does not mark the object as loaded, so the first Get still reads
// and finds "theirs". Once a Get has loaded the value, a later Set has to renew the cached text
// too, or the last Get would return "theirs" again.
TEST_F(RegistryTest, SetDoesNotStandInForTheFirstRead) {
  CRegistryString value("v", "");
  value.Set("mine");
  WriteValue(kProductRoot, "v", Text("theirs"));
  EXPECT_EQ(value.Get(), "theirs");
  value.Set("mine again");
  EXPECT_EQ(value.Get(), "mine again");  // loaded now: the cache answers
}

// The limit is 255 characters without the terminating zero. Plain256 and Terminated255 both take
// 256 bytes, yet only the second is readable, because its last byte is the zero.
struct LongTextCase {
  const char* label;
  friend void PrintTo(const LongTextCase& c, std::ostream* os) { *os << c.label; }
  RawValue stored;
  bool readable;
};

class RegistryLongText : public RegistryTest, public ::testing::WithParamInterface<LongTextCase> {};

TEST_P(RegistryLongText, TextsOver255CharactersCannotBeRead) {
  const LongTextCase& c = GetParam();
  WriteValue(kProductRoot, "v", c.stored);
  CRegistryString value("v", "");  // a present text is left alone, however long
  EXPECT_EQ(ReadValue(kProductRoot, "v"), c.stored);
  if (c.readable) {
    const std::string text = value.Get();
    EXPECT_EQ(text, std::string(text.size(), 'z'));
    // 254 is the shortest readable case, so a text that was cut short or came back empty fails
    // here.
    EXPECT_GE(text.size(), 254u);
  } else {
    // A text that is too long throws even though the object has a default; the default serves
    // absent values and other types.
    EXPECT_THROW(value.Get(), CRegistryEType);
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, RegistryLongText,
                         ::testing::Values(LongTextCase{"Plain255", Text(std::string(255, 'z')), true},
                                           LongTextCase{"Terminated254", TextWithZero(std::string(254, 'z')), true},
                                           LongTextCase{"Plain256", Text(std::string(256, 'z')), false},
                                           LongTextCase{"Terminated255", TextWithZero(std::string(255, 'z')), true},
                                           LongTextCase{"Terminated256", TextWithZero(std::string(256, 'z')), false},
                                           LongTextCase{"Plain300", Text(std::string(300, 'z')), false}),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
