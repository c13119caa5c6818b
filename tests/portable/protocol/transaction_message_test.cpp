// The buyer's message for each transaction error code, and the shared code.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "transaction_error.h"

namespace {

// One row of the table: a code and the entire text expected for it. The comparison is for
// equality, so line breaks and the closing code line count too.
struct MessageCase {
  int32_t code;
  std::string text;
};

// The shared beginnings below leave out the last line because the endings differ: the cancelled
// rows append only "\n10011" or "\n50000", while the others append "\nError: " and the code.
const std::string kCancelled = "Transaction Cancelled.";
// Used for 20005 and 40009, which must give the same sentence and differ only in the number at the
// end.
const std::string kPriceDiffers =
    "The price in our central database differs from the price stored in this application. "
    "Please call your vendor for assistance.";
const std::string kExpired =
    "The version of the Cartwell Technology in this program has expired. Please download the "
    "most current version of this software.";
const std::string kCommunications =
    "I'm sorry, there was a communications error. Please try again in a few moments.";

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MessageCase. Without it a failing row would be shown as raw bytes instead of its code.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.code; }

class MessageText : public testing::TestWithParam<MessageCase> {};

TEST_P(MessageText, ForCode) { EXPECT_EQ(TransactionMessageText(GetParam().code), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Codes, MessageText,
    testing::Values(
        MessageCase{10005, "Out of Memory.\nError: 10005"},
        MessageCase{10006,
                    "Winsock error. I was unable to connect to the Cartwell server.\nPlease make "
                    "sure that your network or modem connection is properly configured.\nError: "
                    "10006"},
        MessageCase{10011, kCancelled + "\n10011"}, MessageCase{50000, kCancelled + "\n50000"},
        MessageCase{20001,
                    "This product can not currently be purchased using the Cartwell. Please "
                    "contact your software vendor for further details.\nError: 20001"},
        MessageCase{20005, kPriceDiffers + "\nError: 20005"},
        MessageCase{40009, kPriceDiffers + "\nError: 40009"},
        MessageCase{20006, kExpired + "\nError: 20006"},
        MessageCase{40008, kExpired + "\nError: 40008"},
        MessageCase{30007, "Could not connect to authorization server.\nError: 30007"},
        MessageCase{50002, kCommunications + "\nError: 50002"},
        MessageCase{50004, kCommunications + "\nError: 50004"},
        MessageCase{50005,
                    "I'm sorry but your credit card was denied, please make sure your number and "
                    "expiration date are correct.\n50005"},
        MessageCase{50050, "I'm sorry, that product is not available at this time.\nError: 50050"},
        // Codes without a message of their own.
        MessageCase{10003, "\nError: 10003"}, MessageCase{10004, "\nError: 10004"},
        MessageCase{10012, "\nError: 10012"}, MessageCase{50003, "\nError: 50003"},
        MessageCase{49995, "\nError: 49995"}, MessageCase{-3, "\nError: -3"}),
    [](const testing::TestParamInfo<MessageCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in a test name, so the sign is
      // spelled out: -3 becomes "Minus3". Names must also be unique within the suite, so each code
      // may stand in the table once.
      int32_t c = info.param.code;
      return c < 0 ? "Minus" + std::to_string(-c) : std::to_string(c);
    });

// The second call checks that 0 replaces an earlier code, and leaves the shared TransactionError
// at 0 for whatever runs next in this process.
TEST(TransactionErrorCode, SetStoresTheCode) {
  SetTransactionError(20005);
  EXPECT_EQ(TransactionError, 20005);
  SetTransactionError(0);
  EXPECT_EQ(TransactionError, 0);
}

}  // namespace
