// The code of the last transaction failure (0 for none), and the text the
// buyer sees for a code.
#pragma once

#include <cstdint>
#include <string>

extern int32_t TransactionError;

void SetTransactionError(int32_t code);

// The message box text for a code: the code's message and format from the
// table ("%s\nError: %d" or "%s\n%d"); a code not in the table gives an
// empty message and "%s\nError: %d".
std::string TransactionMessageText(int32_t code);
