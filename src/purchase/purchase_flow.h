#pragma once
// The purchase flow: which dialogs the buyer sees and in which order, when
// the buyer record is loaded, saved or left alone, and which values go to
// the transaction.
#include <cstdint>

#include "purchase/buy_arguments.h"

inline constexpr char kFlowCaption[] = "Cartwell";
inline constexpr char kWrongPasswordText[] = "Your password is incorrect. Please Try again.";
inline constexpr char kNewVersionText[] =
    "This is a new version of Cartwell, it contains new\n"
    "encryption technology. Please re-enter your user information.\n"
    "You will only need to do this once.";

// Runs one purchase: 1 when the transaction was authorized, 0 for a dialog
// left with Cancel, a wrong password or a failed transaction (whose message
// the driver has shown). The price must not be negative. Registry failures
// and the dialogs' own failures are thrown to the caller.
int32_t RunBuyFlow(const BuyArguments& arguments);

// Test mode: vendor exactly "TEST" or "APPROVE", or product exactly "TEST".
bool IsTestPurchase(const BuyArguments& arguments);
