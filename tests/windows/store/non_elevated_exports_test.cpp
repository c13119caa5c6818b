// The exports that touch the store, called by a host without elevation: the
// machine's product root (and the previous version's) exist with an
// installer's descriptor, and the test's thread holds a token whose
// Administrators group only denies. The DLL is loaded under that token, so
// the migration at load runs as such a host runs it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "support/loaded_component.h"
#include "support/non_elevated.h"
#include "support/process_runner.h"
#include "support/product_root_test.h"
#include "support/raw_registry.h"
#include "support/reg_tool.h"

namespace {

using wintest::CNonElevated;
using wintest::kPreviousRoot;
using wintest::kProductRoot;
using wintest::ReadValue;
using wintest::Snapshot;
using wintest::TextWithZero;
using wintest::WriteValue;

const HKEY kUser = HKEY_CURRENT_USER;

class NonElevatedHost : public wintest::ProductRootTest {
 protected:
  void SetUp() override {
    ProductRootTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(wintest::ProtectMachineKey(kProductRoot));
  }
  void TearDown() override {
    component_.reset();
    host_.reset();
    ProductRootTest::TearDown();
  }
  // Loads the DLL, with the restricted token when the host is not elevated.
  void Load(bool elevated = false) {
    if (!elevated) host_ = std::make_unique<CNonElevated>();
    component_ = std::make_unique<wintest::CLoadedComponent>(CARTWELL_DLL_PATH);
    ASSERT_TRUE(component_->Module());
  }
  // GetUserInfo's name and company, or nothing when it gave 0.
  std::optional<std::pair<std::string, std::string>> UserInfo() {
    char name[256] = {}, company[256] = {};
    if (component_->GetUserInfo()(name, 255, company, 255) != 1) return std::nullopt;
    return std::make_pair(std::string(name), std::string(company));
  }
  static void WriteRecord(const std::string& root, const std::string& name, HKEY where = HKEY_LOCAL_MACHINE) {
    WriteValue(root, "name", TextWithZero(name), where);
    WriteValue(root, "compname", TextWithZero(name + " Ltd"), where);
  }

  std::unique_ptr<CNonElevated> host_;
  std::unique_ptr<wintest::CLoadedComponent> component_;
};

using Names = std::pair<std::string, std::string>;

TEST_F(NonElevatedHost, GetUserInfoReadsTheMachinesRecordAndWritesNothing) {
  WriteRecord(kProductRoot, "Ada");
  const auto before = Snapshot(kProductRoot);
  Load();
  EXPECT_EQ(UserInfo(), (Names{"Ada", "Ada Ltd"}));
  EXPECT_EQ(Snapshot(kProductRoot), before);
  EXPECT_FALSE(wintest::KeyExists(kProductRoot, kUser));
}

TEST_F(NonElevatedHost, GetUserInfoPrefersTheUsersRecordOverTheMachines) {
  WriteRecord(kProductRoot, "Ada");
  WriteRecord(kProductRoot, "Charles", kUser);
  Load();
  EXPECT_EQ(UserInfo(), (Names{"Charles", "Charles Ltd"}));
  host_.reset();  // elevated, the same
  EXPECT_EQ(UserInfo(), (Names{"Charles", "Charles Ltd"}));
}

TEST_F(NonElevatedHost, BBSetProxyStoresInTheUsersRoot) {
  WriteValue(kProductRoot, "SocksProxyServer", TextWithZero("installer.example"));
  const auto before = Snapshot(kProductRoot);
  Load();
  component_->BBSetProxy()("proxy.example", 1080, 0);
  EXPECT_EQ(Snapshot(kProductRoot), before);
  EXPECT_EQ(ReadValue(kProductRoot, "SocksProxyServer", kUser), TextWithZero("proxy.example"));
  EXPECT_EQ(ReadValue(kProductRoot, "SocksProxyPort", kUser), wintest::Dword(1080));
  EXPECT_EQ(ReadValue(kProductRoot, "SocksProxyEnable", kUser), wintest::Dword(1));
}

TEST_F(NonElevatedHost, BBSetProxyElevatedStoresInTheMachinesRoot) {
  Load(true);
  component_->BBSetProxy()("proxy.example", 1080, 0);
  EXPECT_EQ(ReadValue(kProductRoot, "SocksProxyServer"), TextWithZero("proxy.example"));
  EXPECT_FALSE(wintest::KeyExists(kProductRoot, kUser));
}

// ---- One registry view: what the 32-bit reg.exe writes the 64-bit DLL
// reads, and the reverse.

constexpr char kReg32[] = "C:\\windows\\syswow64\\reg.exe";

TEST_F(NonElevatedHost, WhatThe32BitRegToolWritesThe64BitComponentReads) {
  for (const char* value : {"name", "compname"}) {
    const wintest::ProcessResult run =
        wintest::RunProcess(std::string(kReg32) + " add " + wintest::Quote("HKLM\\" + std::string(kProductRoot)) +
                            " /v " + value + " /t REG_SZ /d Grace /f");
    ASSERT_TRUE(run.finished && run.exitCode == 0) << run.output;
  }
  // Not in the 64-bit view: the 32-bit tool wrote where 32-bit programs look.
  EXPECT_EQ(ReadValue(kProductRoot, "name", HKEY_LOCAL_MACHINE, wintest::kView64), std::nullopt);
  Load();
  EXPECT_EQ(UserInfo(), (Names{"Grace", "Grace"}));
}

TEST_F(NonElevatedHost, WhatThe64BitComponentWritesThe32BitRegToolReads) {
  Load(true);
  component_->BBSetProxy()("proxy.example", 1080, 0);
  const wintest::ProcessResult run =
      wintest::RunProcess(std::string(kReg32) + " query " + wintest::Quote("HKLM\\" + std::string(kProductRoot)));
  ASSERT_TRUE(run.finished && run.exitCode == 0) << run.output;
  EXPECT_NE(run.output.find("SocksProxyServer    REG_SZ    proxy.example"), std::string::npos) << run.output;
}

// What the 64-bit component stored in its own view before it moved is still
// found, and still erasable by an elevated host.
TEST_F(NonElevatedHost, ARecordInTheOld64BitViewIsStillFound) {
  WriteValue(kProductRoot, "name", TextWithZero("Old64"), HKEY_LOCAL_MACHINE, wintest::kView64);
  WriteValue(kProductRoot, "compname", TextWithZero("Old64 Ltd"), HKEY_LOCAL_MACHINE, wintest::kView64);
  Load();
  EXPECT_EQ(UserInfo(), (Names{"Old64", "Old64 Ltd"}));
}

// ---- The migration at load, elevated and not.

struct MigrationCase {
  const char* label;
  bool elevated;
  bool settingsKey;  // the 1.2 key holds an installer's AuthServerHost
  friend void PrintTo(const MigrationCase& c, std::ostream* os) { *os << c.label; }
};

class NonElevatedMigration : public NonElevatedHost, public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(NonElevatedMigration, CarriesTheOldRecordWhereItCanWriteAndTheLoadGoesOn) {
  const MigrationCase& c = GetParam();
  WriteRecord(kPreviousRoot, "Ada");
  WriteValue(std::string(kPreviousRoot) + "\\Prefs", "lang", TextWithZero("en"));
  ASSERT_NO_FATAL_FAILURE(wintest::ProtectMachineKey(kPreviousRoot));
  if (c.settingsKey) WriteValue(kProductRoot, "AuthServerHost", TextWithZero("auth.example"));
  const auto previous = Snapshot(kPreviousRoot);
  const auto machineBefore = Snapshot(kProductRoot);
  Load(c.elevated);
  EXPECT_EQ(UserInfo(), (Names{"Ada", "Ada Ltd"}));
  EXPECT_EQ(Snapshot(kPreviousRoot), previous);  // the old tree stays
  const HKEY written = c.elevated ? HKEY_LOCAL_MACHINE : kUser;
  EXPECT_EQ(ReadValue(kProductRoot, "name", written), TextWithZero("Ada"));
  EXPECT_EQ(ReadValue(std::string(kProductRoot) + "\\Prefs", "lang", written), TextWithZero("en"));
  if (!c.elevated) {
    EXPECT_EQ(Snapshot(kProductRoot), machineBefore);
  }
  if (c.settingsKey) {
    EXPECT_EQ(ReadValue(kProductRoot, "AuthServerHost"), TextWithZero("auth.example"));
  }
  // Once carried over, the next load copies nothing more.
  component_.reset();
  host_.reset();
  WriteValue(kPreviousRoot, "late", TextWithZero("x"));
  Load(c.elevated);
  EXPECT_EQ(ReadValue(kProductRoot, "late", written), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Hosts, NonElevatedMigration,
                         ::testing::Values(MigrationCase{"Elevated", true, false},
                                           MigrationCase{"ElevatedWithSettings", true, true},
                                           MigrationCase{"NotElevated", false, false},
                                           MigrationCase{"NotElevatedWithSettings", false, true}),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
