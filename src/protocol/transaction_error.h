// The code of the last transaction failure (0 for none), and the text the
// buyer sees for a code.
#pragma once

#include <cstdint>
#include <string>

extern int32_t TransactionError;
// The transaction number of the last run's key message (0 before one came):
// what the buyer quotes to the vendor about a purchase whose outcome the
// component could not learn.
extern uint32_t TransactionNumber;

void SetTransactionError(int32_t code);

// The message box text for a code: the code's message and format from the
// table ("%s\nError: %d" or "%s\n%d"); a code not in the table gives an
// empty message and "%s\nError: %d". For a connection lost after the
// acknowledgement, a nonzero transaction number is named in the message.
std::string TransactionMessageText(int32_t code, uint32_t transaction = 0);
