// Moving the 1.0 registry tree to the 1.2 root, at load and through the export.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/loaded_component.h"
#include "support/product_root_test.h"
#include "support/raw_registry.h"
#include "support/reg_tool.h"

namespace {

using wintest::Binary;
using wintest::Dword;
using wintest::kPreviousRoot;
using wintest::kProductRoot;
using wintest::RawValue;
using wintest::Snapshot;
using wintest::Text;
using wintest::TextWithZero;
using wintest::TreeSnapshot;
using wintest::WriteValue;

using Migration = wintest::ProductRootTest;

std::string Previous(const std::string& sub) { return std::string(kPreviousRoot) + "\\" + sub; }
std::string Current(const std::string& sub) { return std::string(kProductRoot) + "\\" + sub; }

// The values cover text with its final zero, text of no bytes, a number, and binary data starting
// with a zero byte that a string copy would cut short. The last key has no values, so only a copy
// of the keys themselves brings it over.
void WriteTwoLevelTree() {
  WriteValue(kPreviousRoot, "name", TextWithZero("Ada Lovelace"));
  WriteValue(kPreviousRoot, "empty", Text(""));
  WriteValue(kPreviousRoot, "count", Dword(3));
  WriteValue(kPreviousRoot, "cardnum", Binary({0x00, 0x01, 0x7f, 0xff}));
  WriteValue(Previous("Prefs"), "lang", TextWithZero("en"));
  WriteValue(Previous("Prefs\\Colors"), "fg", Dword(7));
  WriteValue(Previous("Prefs\\Colors"), "bg", TextWithZero("navy"));
  wintest::CreateKey(Previous("Other\\Deep"));
}

TEST_F(Migration, LoadingCopiesATwoLevelTreeBeforeAnyExportIsCalled) {
  WriteTwoLevelTree();
  const TreeSnapshot before = Snapshot(kPreviousRoot);
  // Checks the starting tree, so that the equality below cannot pass on two empty snapshots.
  // Creating Other\Deep also creates Other, which makes five keys.
  ASSERT_EQ(before.size(), 5u);  // top, Prefs, Prefs\Colors, Other, Other\Deep

  wintest::CLoadedComponent component(CARTWELL_DLL_PATH);
  ASSERT_TRUE(component.Module());

  EXPECT_EQ(Snapshot(kProductRoot), before);
  EXPECT_EQ(Snapshot(kPreviousRoot), before);  // the old tree stays as it was
  // A snapshot holds only value types and data, so the class given to the new keys needs its own
  // check.
  for (const char* key : {"", "\\Prefs", "\\Prefs\\Colors", "\\Other\\Deep"})
    EXPECT_EQ(wintest::KeyClass(kProductRoot + std::string(key)), "Application Global Data") << key;

  // Wine's own reg tool sees the same values.
  const wintest::RegToolListing listing = wintest::RegQuery(kProductRoot);
  ASSERT_TRUE(listing.ok) << listing.output;
  // The query result holds the root's own four values; those under Prefs are not counted.
  EXPECT_EQ(listing.values.size(), 4u) << listing.output;
  EXPECT_EQ(listing.values.at("name"), (wintest::RegToolValue{"REG_SZ", "Ada Lovelace"}));
  EXPECT_EQ(listing.values.at("empty").type, "REG_SZ");  // reg prints no reliable data for zero bytes
  EXPECT_EQ(listing.values.at("count"), (wintest::RegToolValue{"REG_DWORD", "0x3"}));
  EXPECT_EQ(listing.values.at("cardnum"), (wintest::RegToolValue{"REG_BINARY", "00017FFF"}));
}

struct OversizeCase {
  const char* label;
  std::string name;
  RawValue value;
  friend void PrintTo(const OversizeCase& c, std::ostream* os) { *os << c.label; }
};

class MigrationOversize : public Migration, public ::testing::WithParamInterface<OversizeCase> {};

TEST_P(MigrationOversize, StopsTheValueCopyButNotTheSubkeys) {
  const OversizeCase& c = GetParam();
  WriteValue(kPreviousRoot, "a_small", TextWithZero("s"));
  // A value exactly at the limit must not cause the stop, so it is expected in the copy if it is
  // listed before the oversized one.
  WriteValue(kPreviousRoot, "b_exactly1000", Binary(std::vector<std::uint8_t>(1000, 0xab)));
  WriteValue(kPreviousRoot, c.name, c.value);
  WriteValue(kPreviousRoot, "d_after", Dword(4));
  WriteValue(kPreviousRoot, "e_after", TextWithZero("later"));
  WriteValue(Previous("Sub"), "kept", TextWithZero("yes"));
  WriteValue(Previous("Sub\\Leaf"), "kept", Dword(1));

  // Copied: the values enumerated before the oversized one, in whatever
  // order the registry lists them. At least one must come after it, or the
  // stop would go unseen.
  const std::vector<std::string> names = wintest::ValueNames(kPreviousRoot);
  const auto oversized = std::find(names.begin(), names.end(), c.name);
  ASSERT_NE(oversized, names.end()) << "the oversized value was not enumerated";
  ASSERT_NE(oversized + 1, names.end()) << "no value is enumerated after the oversized one";
  std::map<std::string, RawValue> expected;
  // The range ends before the oversized value. If the order is a_small, b_exactly1000, c_big,
  // d_after, e_after, only the first two are expected.
  for (auto name = names.begin(); name != oversized; ++name)
    expected[*name] = *wintest::ReadValue(kPreviousRoot, *name);

  wintest::CLoadedComponent component(CARTWELL_DLL_PATH);
  ASSERT_TRUE(component.Module());

  const TreeSnapshot copied = Snapshot(kProductRoot);
  // The whole map is compared, so neither the oversized value nor any value listed after it may
  // appear.
  EXPECT_EQ(copied.at(""), expected);
  EXPECT_EQ(copied.at("Sub"), Snapshot(kPreviousRoot).at("Sub"));
  EXPECT_EQ(copied.at("Sub\\Leaf"), Snapshot(kPreviousRoot).at("Sub\\Leaf"));
}

INSTANTIATE_TEST_SUITE_P(
    Values, MigrationOversize,
    ::testing::Values(OversizeCase{"DataOver1000Bytes", "c_big", Binary(std::vector<std::uint8_t>(1001, 0xcd))},
                      OversizeCase{"NameOver255Characters", "c" + std::string(255, 'n'), TextWithZero("x")}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(Migration, ValueOfExactly1000BytesIsCopied) {
  const RawValue value = Binary(std::vector<std::uint8_t>(1000, 0x5a));
  WriteValue(kPreviousRoot, "full", value);
  wintest::CLoadedComponent component(CARTWELL_DLL_PATH);
  EXPECT_EQ(wintest::ReadValue(kProductRoot, "full"), value);
}

// An installer's settings make the current root exist before the first
// start: the old record is still carried over, and the settings stay.
TEST_F(Migration, ACurrentRootWithSettingsOnlyReceivesTheOldTreeAndKeepsItsSettings) {
  WriteValue(kProductRoot, "AuthServerHost", TextWithZero("auth.example"));
  WriteTwoLevelTree();
  WriteValue(kPreviousRoot, "AuthServerHost", TextWithZero("old.example"));
  wintest::CLoadedComponent component(CARTWELL_DLL_PATH);
  ASSERT_TRUE(component.Module());
  TreeSnapshot expected = Snapshot(kPreviousRoot);
  expected[""]["AuthServerHost"] = TextWithZero("auth.example");
  EXPECT_EQ(Snapshot(kProductRoot), expected);
}

struct InUseCase {
  const char* label;
  const char* name;
  RawValue value;
  friend void PrintTo(const InUseCase& c, std::ostream* os) { *os << c.label; }
};

class MigrationInUse : public Migration, public ::testing::WithParamInterface<InUseCase> {};

// A current record, or the marker that Erase Info leaves: the old tree
// stays where it is, so an erased record never comes back.
TEST_P(MigrationInUse, LeavesTheCurrentRootAlone) {
  WriteValue(kProductRoot, GetParam().name, GetParam().value);
  WriteTwoLevelTree();
  const TreeSnapshot before = Snapshot(kProductRoot);
  wintest::CLoadedComponent component(CARTWELL_DLL_PATH);
  ASSERT_TRUE(component.Module());
  component.UpdateRegistry12()();
  EXPECT_EQ(Snapshot(kProductRoot), before);
}

INSTANTIATE_TEST_SUITE_P(Stores, MigrationInUse,
                         ::testing::Values(InUseCase{"ARecord", "name", TextWithZero("Charles Babbage")},
                                           InUseCase{"AMarker", "v", TextWithZero("2.0")}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(Migration, NoPreviousRootCreatesNothing) {
  wintest::CLoadedComponent component(CARTWELL_DLL_PATH);
  ASSERT_TRUE(component.Module());
  component.UpdateRegistry12()();
  // The old root has to be looked for before the new one is created. An empty current root left
  // behind here would block every later copy, as the test above shows.
  EXPECT_FALSE(wintest::KeyExists(kProductRoot));
}

TEST_F(Migration, ExportCopiesOnceWhenCalledLater) {
  wintest::CLoadedComponent component(CARTWELL_DLL_PATH);
  ASSERT_TRUE(component.Module());
  const auto update = component.UpdateRegistry12();
  ASSERT_TRUE(update);
  WriteValue(kPreviousRoot, "name", TextWithZero("Ada Lovelace"));
  WriteValue(Previous("Prefs"), "lang", TextWithZero("en"));
  update();
  EXPECT_EQ(wintest::ReadValue(Current("Prefs"), "lang"), TextWithZero("en"));
  WriteValue(Previous("Prefs"), "lang", TextWithZero("de"));
  WriteValue(kPreviousRoot, "late", TextWithZero("x"));
  update();  // the current root holds a record now: nothing more is copied
  EXPECT_EQ(wintest::ReadValue(Current("Prefs"), "lang"), TextWithZero("en"));
  EXPECT_EQ(wintest::ReadValue(kProductRoot, "late"), std::nullopt);
}

}  // namespace
