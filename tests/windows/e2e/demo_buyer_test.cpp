// The demo's scripted buyer (demo_buyer.exe, its own process, as scripts/demo
// runs it) against the real cartwell-authd that with-servers runs beside it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "support/process_runner.h"
#include "support/product_root_test.h"
#include "support/raw_registry.h"
#include "support/unix_command.h"

namespace {

using wintest::kProductRoot;

using DemoBuyer = wintest::ProductRootTest;

TEST_F(DemoBuyer, BuysTwiceAndPhotographsEveryWindow) {
  const std::string dir = std::getenv("CARTWELL_E2E_DIR") ? std::getenv("CARTWELL_E2E_DIR") : "";
  ASSERT_FALSE(dir.empty());
  wintest::WriteValue(kProductRoot, "AuthServerHost", wintest::TextWithZero("127.0.0.61"));
  wintest::WriteValue(kProductRoot, "SocksProxyServer", wintest::TextWithZero("proxy.invalid"));
  wintest::WriteValue(kProductRoot, "SocksProxyEnable", wintest::Dword(0));
  const std::string pictures = dir + "/pictures";
  CreateDirectoryA(wintest::WindowsPath(pictures).c_str(), nullptr);
  const wintest::ProcessResult run = wintest::RunProcess(
      wintest::Quote(wintest::WindowsPath(DEMO_BUYER_PATH)) + " " + wintest::Quote(pictures) + " ACME Zorin " +
          wintest::Quote("Zorin Pro") + " 1999",
      std::chrono::milliseconds(90000));
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_EQ(run.output, "first purchase: Buy returned 1\nreturning buyer: Buy returned 1\n");
  // Every window in the order passed, numbers left off; the progress dialog
  // is left out too, since a quick transaction may close it before it is
  // photographed.
  const wintest::UnixResult listing =
      wintest::RunUnixCommand("ls '" + pictures + "' | sed 's/^[0-9]*-//' | grep -v '^progress'", dir);
  EXPECT_EQ(listing.output,
            "shop.png\nbilling.png\nchoose-password.png\norder.png\nshop-after-first-purchase.png\n"
            "password.png\norder.png\nshop-after-returning-purchase.png\n");
  const wintest::UnixResult ledger = wintest::RunUnixCommand(
      std::string("'") + AUTHD_PATH + "' transactions list --db '" + dir + "/ledger.db' | tail -n +2 | wc -l", dir);
  EXPECT_EQ(ledger.output, "2\n");
}

}  // namespace
