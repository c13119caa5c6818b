// The code of the last transaction failure, shared by the session that sets
// it and the driver that shows it.
#include "transaction_error.h"

int32_t TransactionError = 0;
uint32_t TransactionNumber = 0;

void SetTransactionError(int32_t code) { TransactionError = code; }
