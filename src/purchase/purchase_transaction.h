#pragma once
// The purchase transaction driver: one confirmed order through the payment
// transaction, with the progress dialog and Cancel, and the one message the
// buyer sees when it fails.
#include <cstdint>
#include <string>

#include "protocol_version.h"
#include "purchase_order.h"

// The value under the product root that names the authorization server.
inline constexpr char kAuthServerHostValue[] = "AuthServerHost";
// The value under the product root that can ask for version 1 of the
// purchase exchange.
inline constexpr char kProtocolValue[] = "Protocol";
// Title of the buyer's transaction message box.
inline constexpr char kTransactionMessageTitle[] = "Cartwell";

// Runs the order: 1 when the server authorized it, 0 otherwise. Shows at
// most one message box, only after a failure and once the progress dialog
// is hidden. Nothing is thrown: any failure of its own (the records, the
// dialog, the registry) shows the message for 10012 and gives 0.
int32_t RunPurchaseTransaction(const PurchaseOrder& order);

// The transaction error's message in a message box with no owner, titled
// "Cartwell", with one OK button; returns once the buyer has closed it.
void ShowTransactionMessage();

// The AuthServerHost setting (REG_SZ under the user's product root, else the
// machine's). Absent, not a text, an empty text, or a registry that cannot
// be read gives "localhost". Nothing is written.
std::string ReadAuthServerHost();

// The Protocol setting (REG_DWORD under the user's product root, else the
// machine's): 1 asks for
// version 1 of the exchange; absent, 2, any other number, any other type or
// a registry that cannot be read give version 2. A downgrade is only ever
// the operator's or the vendor's choice, never a fallback. Nothing is
// written.
ProtocolVersion ReadProtocolSetting();
