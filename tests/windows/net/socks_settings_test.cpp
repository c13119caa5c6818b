// Proxy settings: the component's own values first, else the system's
// Internet Settings, read without writing anything; and BBSetProxy through
// the loaded DLL, the only writer.
#include <gtest/gtest.h>

#include <optional>

#include "net_support.h"
#include "store/proxy_list.h"
#include "store/socks_settings.h"
#include "support/loaded_component.h"
#include "support/product_root_test.h"
#include "support/raw_registry.h"

namespace {

using namespace nettest;
using wintest::Dword;
using wintest::kProductRoot;
using wintest::ReadValue;
using wintest::StoredText;

// Checks how a proxy list is parsed into a SocksEntry, how CSocksSettings loads and saves server,
// port and enable flag, and how BBSetProxy of the loaded DLL leaves the same stored values. The
// tests share two places in the registry: the system's proxy values and the component's own under
// kProductRoot. The fixture deletes the system's values before and after each test. Values must be
// seeded before a CSocksSettings is built or the DLL is called, because construction already loads
// and stores.
struct ListCase {
  const char* list;
  bool found;
  const char* server;
  int port;  // -1: no port given
};

TEST(ProxyList, TheLastLowerCaseSocksEntryWins) {
  const ListCase cases[] = {
      {"http=web:80;socks=sock1:1080", true, "sock1", 1080},
      {"web:8080", false, "", -1},
      {"SOCKS=sock1:1080", false, "", -1},
      {"socks=sock1", true, "sock1", -1},
      {"socks=a:1;socks=b:2", true, "b", 2},
      {"socks=a:1;socks=b", true, "b", 1},
      {";;socks=s: 42x;", true, "s", 42},
      {"socks=s:", true, "s", 0},
      {"socks=s:-5", true, "s", -5},
      {"socks=p:66616", true, "p", 66616},
      {"socks=p:99999999999999999999", true, "p", 2147483647},
      {"socks=p:-99999999999999999999", true, "p", -2147483647 - 1},
      {"", false, "", -1},
  };
  for (const ListCase& c : cases) {
    SocksEntry e = FindSocksEntry(c.list);
    EXPECT_EQ(e.found, c.found) << c.list;
    EXPECT_EQ(e.server, c.server) << c.list;
    EXPECT_EQ(e.hasPort, c.port != -1) << c.list;
    if (c.port != -1) {
      EXPECT_EQ(e.port, c.port) << c.list;
    }
  }
}

class ProxySettings : public wintest::ProductRootTest {
 protected:
  void SetUp() override {
    wintest::ProductRootTest::SetUp();
    // A proxy configured for the current user would otherwise be picked up by tests that store no
    // own values.
    DeleteSystemProxyValues();
    SetProductRoot();
  }
  void TearDown() override {
    DeleteSystemProxyValues();
    wintest::ProductRootTest::TearDown();
  }
  // Compares the raw values, so the registry type counts as well as the content.
  static void ExpectStored(const std::string& server, uint32_t port, uint32_t enable) {
    EXPECT_EQ(ReadValue(kProductRoot, "SocksProxyServer"), StoredText(server));
    EXPECT_EQ(ReadValue(kProductRoot, "SocksProxyPort"), Dword(port));
    EXPECT_EQ(ReadValue(kProductRoot, "SocksProxyEnable"), Dword(enable));
  }
};

TEST_F(ProxySettings, OwnValuesWinAndTheSystemIsNotRead) {
  SetOwnProxy("own.example", 1080, 1);
  std::string list = "socks=other:9";
  uint32_t on = 1;
  SetSystemProxyServer(&list);
  SetSystemProxyEnable(&on);
  CSocksSettings s;
  EXPECT_EQ(s.server, "own.example");
  EXPECT_EQ(s.port, 1080);
  EXPECT_TRUE(s.enabled);
  EXPECT_TRUE(s.UseProxy());
  ExpectStored("own.example", 1080, 1);
  EXPECT_FALSE(wintest::KeyExists(kProductRoot, HKEY_CURRENT_USER));
}

struct SystemCase {
  const char* name;
  // An empty optional becomes a null pointer for the setter, for the cases without that value.
  std::optional<std::string> list;
  std::optional<uint32_t> enable;
  std::string server;
  int port;
  bool enabled;
};

TEST_F(ProxySettings, TheSystemsSocksEntryIsTakenAndNothingStored) {
  const SystemCase cases[] = {
      {"AnotherProtocolThenSocks", "http=web:80;socks=sock1:1080", 1, "sock1", 1080, true},
      {"OneProxyForAll", "web:8080", 1, "", 0, false},
      {"CapitalsNotRecognised", "SOCKS=sock1:1080", 1, "", 0, false},
      {"EntryWithoutPort", "socks=sock1", 1, "sock1", 0, true},
      {"LastEntryWins", "socks=a:1;socks=b:2", 1, "b", 2, true},
      {"SystemProxyOff", "socks=sock1:1080", 0, "sock1", 1080, false},
      {"NoEnableValue", "socks=sock1:1080", std::nullopt, "sock1", 1080, false},
      {"NoServerList", std::nullopt, 1, "", 0, false},
  };
  for (const SystemCase& c : cases) {
    SCOPED_TRACE(c.name);
    wintest::DeleteProductRoots();
    SetSystemProxyServer(c.list ? &*c.list : nullptr);
    SetSystemProxyEnable(c.enable ? &*c.enable : nullptr);
    CSocksSettings s;
    EXPECT_EQ(s.server, c.server);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.enabled != FALSE, c.enabled);
    EXPECT_FALSE(wintest::KeyExists(kProductRoot));
    EXPECT_FALSE(wintest::KeyExists(kProductRoot, HKEY_CURRENT_USER));
  }
}

// Loading stores nothing, so the system's changes are followed until
// BBSetProxy stores settings of the component's own.
TEST_F(ProxySettings, TheSystemsChangesAreFollowedWhileNothingIsStored) {
  std::string list = "socks=sock1:1080";
  uint32_t off = 0;
  SetSystemProxyServer(&list);
  SetSystemProxyEnable(&off);
  { CSocksSettings first; }
  std::string changed = "socks=sock2:2000";
  uint32_t on = 1;
  SetSystemProxyServer(&changed);
  SetSystemProxyEnable(&on);
  CSocksSettings later;
  EXPECT_EQ(later.server, "sock2");
  EXPECT_EQ(later.port, 2000);
  EXPECT_TRUE(later.UseProxy());
  EXPECT_FALSE(wintest::KeyExists(kProductRoot));
}

// The user's values win over the machine's, taken as one set.
TEST_F(ProxySettings, TheUsersValuesWinOverTheMachinesAsOneSet) {
  SetOwnProxy("machine.example", 1080, 1);
  wintest::WriteValue(kProductRoot, "SocksProxyServer", wintest::TextWithZero("user.example"), HKEY_CURRENT_USER);
  CSocksSettings s;
  EXPECT_EQ(s.server, "user.example");
  EXPECT_EQ(s.port, 0);  // not the machine's port
  EXPECT_FALSE(s.enabled);
}

// A ProxyEnable of another type or size reads as off, never as stray bytes.
TEST_F(ProxySettings, ProxyEnableOfAnotherTypeReadsAsOff) {
  std::string list = "socks=sock1:1080";
  SetSystemProxyServer(&list);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kInternetSettingsPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // Looking at the bytes alone would give a nonzero number each time; type and size must both fit.
  for (auto [type, bytes] : {std::pair<DWORD, std::vector<BYTE>>{REG_BINARY, {1, 0, 0, 0}},
                             std::pair<DWORD, std::vector<BYTE>>{REG_SZ, {'1', 0}},
                             std::pair<DWORD, std::vector<BYTE>>{REG_DWORD, {1, 0}}}) {
    wintest::DeleteProductRoots();
    RegSetValueExA(key, "ProxyEnable", 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    CSocksSettings s;
    EXPECT_EQ(s.server, "sock1") << type;
    EXPECT_FALSE(s.enabled) << type;
  }
  RegCloseKey(key);
}

TEST_F(ProxySettings, AServerTooLongForTheRegistryIsRefusedNotCut) {
  CSocksSettings s;
  s.server = std::string(256, 'h');
  s.port = 1080;
  s.enabled = TRUE;
  EXPECT_ANY_THROW(s.Save());
  // 255 characters is the longest name accepted, and the object that refused 256 can still save it
  // whole.
  s.server = std::string(255, 'h');
  s.Save();
  ExpectStored(std::string(255, 'h'), 1080, 1);
}

class BBSetProxyCall : public ProxySettings {
 protected:
  // A fixture member is built before SetUp and destroyed after TearDown, so this object exists
  // while the registry values are cleared on either side of the test.
  wintest::CLoadedComponent dll_{CARTWELL_DLL_PATH};
};

// The proxy is stored as enabled although the third argument is 0.
TEST_F(BBSetProxyCall, StoresTheServerAndPortAsEnabled) {
  dll_.BBSetProxy()("proxy.example", 1080, 0);
  ExpectStored("proxy.example", 1080, 1);
  CSocksSettings s;
  EXPECT_EQ(s.server, "proxy.example");
  EXPECT_TRUE(s.UseProxy());
}

TEST_F(BBSetProxyCall, AnEmptyOrNullServerKeepsTheLoadedSettings) {
  SetOwnProxy("kept.example", 1081, 0);
  // The port goes unused together with the empty server, and the stored enable flag of 0 is not
  // raised to 1.
  dll_.BBSetProxy()("", 9999, 0);
  ExpectStored("kept.example", 1081, 0);
  dll_.BBSetProxy()(nullptr, 9999, 0);
  ExpectStored("kept.example", 1081, 0);
}

TEST_F(BBSetProxyCall, WithoutAServerNorTheDialogNothingIsStored) {
  std::string list = "socks=sock1:1080";
  uint32_t on = 1;
  SetSystemProxyServer(&list);
  SetSystemProxyEnable(&on);
  dll_.BBSetProxy()(nullptr, 0, 0);
  EXPECT_FALSE(wintest::KeyExists(kProductRoot));
  EXPECT_FALSE(wintest::KeyExists(kProductRoot, HKEY_CURRENT_USER));
}

TEST_F(BBSetProxyCall, APortOutOfRangeIsStoredButNeverUsed) {
  dll_.BBSetProxy()("p", 70000, 0);
  ExpectStored("p", 70000, 1);
  CSocksSettings s;
  // Cut to 16 bits, 70000 would become 4464. The stored flag stays 1, and it is UseProxy that says
  // no.
  EXPECT_FALSE(s.UseProxy());
}

TEST_F(BBSetProxyCall, ANameTooLongIsRefusedAndTheStoredOneStays) {
  SetOwnProxy("kept.example", 1081, 1);
  dll_.BBSetProxy()(std::string(256, 'x').c_str(), 1080, 0);
  // All three values stay as one set: the port remains 1081, not the 1080 passed with the refused
  // name.
  ExpectStored("kept.example", 1081, 1);
}

// The registry refusing the values reaches nobody: the call just returns.
using BBSetProxyWithoutRoot = wintest::WithUncreatableProductRoot<BBSetProxyCall>;
TEST_F(BBSetProxyWithoutRoot, ARegistryThatRefusesLeavesTheCallReturning) {
  dll_.BBSetProxy()("proxy.example", 1080, 1);
  // Shows that the write really was refused, so the test does not pass on a registry that accepted
  // it.
  EXPECT_FALSE(ReadValue(kProductRoot, "SocksProxyServer").has_value());
}

}  // namespace
