/*
 * Builds its text from the current TransactionError and TransactionNumber, so set both first.
 */
#include <windows.h>

#include "purchase/purchase_transaction.h"
#include "transaction_error.h"

void ShowTransactionMessage() {
  const std::string text = TransactionMessageText(TransactionError, TransactionNumber);
  MessageBoxA(nullptr, text.c_str(), kTransactionMessageTitle, MB_OK);
}
