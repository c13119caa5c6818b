#pragma once
// What the purchase driver's tests share: the order, the AuthServerHost
// setting, finding the progress dialog, reading the buyer's message box,
// and a watchdog so that no run can hang the test.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "purchase_order.h"

namespace transactiontest {

PurchaseOrder Order(const char* card = "4111111111111111");

// Writes AuthServerHost under the product root.
void SetAuthServerHost(const std::string& host);

// Writes Protocol (REG_DWORD) under the product root.
void SetProtocol(std::uint32_t version);

// The version the real cartwell-authd is spoken to in: the component's
// default.
inline constexpr std::uint32_t kRealServerProtocol = 2;

// The visible progress dialog of this process (found by its image
// control, since its title is empty); null when there is none.
HWND FindProgressDialog();
HWND WaitForProgressDialog(std::chrono::milliseconds wait = std::chrono::seconds(10));

// What the robot saw of the one transaction message box.
struct MessageSeen {
  std::string caption;
  std::string text;
  bool okOnly = false;     // OK and no other button
  bool noOwner = false;
  bool progressHidden = false;  // the progress dialog was not visible beside it
};
// Waits for the box titled "Cartwell", reads it and presses OK.
MessageSeen AnswerTransactionMessage();

// Runs RunPurchaseTransaction; after `limit` the watchdog fails the test
// and closes every dialog (the progress dialog's Cancel among them).
int32_t RunGuarded(const PurchaseOrder& order, std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace transactiontest
