/*
 * Sets up and observes purchase transactions for the driver tests. The setters store the host and
 * protocol version under the product root, RunGuarded runs the transaction, and the window helpers
 * find its progress dialog and answer its message box by polling and pressing OK.
 */
#include "driver_support.h"

#include <gtest/gtest.h>

#include <thread>

#include "net_support.h"
#include "purchase/purchase_transaction.h"
#include "robot/robot_thread.h"
#include "robot/window_driver.h"
#include "support/product_root_test.h"
#include "support/raw_registry.h"
#include "../../portable/protocol/sample_order.h"
#include "ui/resources/resource_ids.h"

namespace transactiontest {

PurchaseOrder Order(const char* card) { return testorder::SampleOrder(card, "driver test"); }

void SetAuthServerHost(const std::string& host) {
  wintest::WriteValue(wintest::kProductRoot, kAuthServerHostValue, wintest::Text(host));
}

void SetProtocol(std::uint32_t version) {
  wintest::WriteValue(wintest::kProductRoot, kProtocolValue, wintest::Dword(version));
}

HWND FindProgressDialog() {
  for (HWND w : robot::FindWindows({"", robot::kDialogClass})) {
    // The class is not specific to this dialog, so it is recognised by having both controls.
    if (GetDlgItem(w, IDC_PROGRESS_SENDING) && GetDlgItem(w, IDC_PROGRESS_AUTHORIZING)) return w;
  }
  return nullptr;
}

HWND WaitForProgressDialog(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    if (HWND w = FindProgressDialog()) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw robot::CRobotTimeout("no progress dialog appeared");
}

MessageSeen AnswerTransactionMessage() {
  auto box = robot::CWindowDriver::WaitFor(robot::MessageBoxWindow(kTransactionMessageTitle));
  MessageSeen seen;
  seen.caption = box.Caption();
  seen.text = box.MessageText();
  seen.noOwner = GetWindow(box.Handle(), GW_OWNER) == nullptr;
  // Sampled while the message box is still open; after OK it would say nothing about that moment.
  seen.progressHidden = FindProgressDialog() == nullptr;
  int buttons = 0;
  bool ok = false;
  for (int id : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO}) {
    HWND b = GetDlgItem(box.Handle(), id);
    if (b && IsWindowVisible(b)) {
      ++buttons;
      ok = ok || id == IDOK;
    }
  }
  // OK must be the only visible button: OK with Cancel counts 2 and gives false.
  seen.okOnly = ok && buttons == 1;
  if (!box.PressAndWaitGone(IDOK)) throw std::runtime_error("the message box stayed after OK");
  return seen;
}

int32_t RunGuarded(const PurchaseOrder& order, std::chrono::seconds limit) {
  // When the limit passes, closing the dialogs lets a transaction stuck on one return, so the test
  // fails instead of hanging.
  nettest::TimedCall watchdog(limit, [] {
    ADD_FAILURE() << "the purchase transaction did not end";
    robot::CloseProcessDialogs();
  });
  return RunPurchaseTransaction(order);
}

}  // namespace transactiontest
