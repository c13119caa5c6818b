// The buyer's message for each transaction error code, and the shared code.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "transaction_error.h"

namespace {

// One code with the complete text expected for it. The comparison is for equality, so punctuation,
// line breaks and the number at the end all count.
struct MessageCase {
  int32_t code;
  std::string text;
};

// Used by 10011 and 50000, where the code follows on a line of its own without the word "Error:".
const std::string kCancelled = "Transaction Cancelled.";
// Two codes share this text, 20005 and 40009, and only the number in the last line tells them
// apart.
const std::string kPriceDiffers =
    "The price in our central database differs from the price stored in this application. "
    "Please call your vendor for assistance.";
const std::string kExpired =
    "The version of the Cartwell Technology in this program has expired. Please download the "
    "most current version of this software.";
// Shared by 50002 and 50004. The neighbouring 50003 has no message of its own, so the codes cannot
// be treated as a range.
const std::string kCommunications =
    "I'm sorry, there was a communications error. Please try again in a few moments.";

// The opening that both forms of the 10013 message have in common. What follows depends on whether
// a transaction number was passed.
const std::string kLost =
    "The connection to the Cartwell server was lost while your purchase was being completed. The purchase "
    "may have gone through, and your card may have been charged.";

// Names a case by its code in GoogleTest's output, which is shorter than its text.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.code; }

class MessageText : public testing::TestWithParam<MessageCase> {};

// Calls the function without a transaction number, so 10013 is expected here in its general
// wording.
TEST_P(MessageText, ForCode) { EXPECT_EQ(TransactionMessageText(GetParam().code), GetParam().text); }

// A message ends with a line break and "Error:" with the code, except for 10011, 50000 and 50005,
// which show the bare number. A code without a text of its own still yields that last line, so the
// result then begins with the line break, as in "\nError: 10003". The cases include a negative
// code, which keeps its sign.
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
        MessageCase{20005, kPriceDiffers + "\nError: 20005"}, MessageCase{40009, kPriceDiffers + "\nError: 40009"},
        MessageCase{20006, kExpired + "\nError: 20006"}, MessageCase{40008, kExpired + "\nError: 40008"},
        MessageCase{30007, "Could not connect to authorization server.\nError: 30007"},
        MessageCase{50002, kCommunications + "\nError: 50002"}, MessageCase{50004, kCommunications + "\nError: 50004"},
        MessageCase{50005,
                    "I'm sorry but your credit card was denied, please make sure your number and "
                    "expiration date are correct.\n50005"},
        MessageCase{50050, "I'm sorry, that product is not available at this time.\nError: 50050"},
        // The server's own codes beyond those: what happened, whether the
        // card was charged, what to do.
        MessageCase{20007,
                    "The Cartwell server has received too many purchases from your network in a short "
                    "time. Your card has not been charged. Please try again in a few minutes.\nError: 20007"},
        MessageCase{30010,
                    "The Cartwell server could not record this purchase, so it has not been completed. Your "
                    "card is not charged for it: an authorization already made is reversed. Please try "
                    "again in a few minutes.\nError: 30010"},
        MessageCase{40010,
                    "The Cartwell server refused this purchase because its encrypted card data had been sent "
                    "before. Your card has not been charged. Please try again; if this message comes back, "
                    "something on your network may be interfering: please contact your software "
                    "vendor.\nError: 40010"},
        MessageCase{40011,
                    "The Cartwell server refused this purchase because its encrypted card data did not "
                    "belong to it. Your card has not been charged. Please try again; if this message comes "
                    "back, please contact your software vendor.\nError: 40011"},
        MessageCase{40012,
                    "The Cartwell server could not confirm this purchase, so it was cancelled and its "
                    "authorization reversed. Your card has not been charged. Please try again.\nError: "
                    "40012"},
        MessageCase{10013, kLost + " Before you buy again, please ask your software vendor whether it was "
                                   "recorded, or look for it on your card statement. If it was not completed, "
                                   "any charge for it is reversed.\nError: 10013"},
        // Codes without a message of their own.
        MessageCase{10003, "\nError: 10003"}, MessageCase{10004, "\nError: 10004"},
        MessageCase{10012, "\nError: 10012"}, MessageCase{50003, "\nError: 50003"},
        MessageCase{49995, "\nError: 49995"}, MessageCase{-3, "\nError: -3"}),
    [](const testing::TestParamInfo<MessageCase>& p) {
      int32_t c = p.param.code;
      // GoogleTest accepts only letters, digits and underscores in these names, so a minus sign
      // has to be spelled out: -3 becomes "Minus3". The names must also be unique, so a code can
      // be listed only once.
      return c < 0 ? "Minus" + std::to_string(-c) : std::to_string(c);
    });

// The buyer quotes the number to the vendor; no other message names it.
TEST(TransactionMessageNumber, NamesTheTransactionOfALostConnectionOnly) {
  // With a number, "whether it was recorded" becomes "whether transaction number 4242 was
  // recorded"; the rest of the message stays the same.
  EXPECT_EQ(TransactionMessageText(10013, 4242),
            kLost +
                " Before you buy again, please ask your software vendor whether transaction number 4242 "
                "was recorded, or look for it on your card statement. If it was not completed, any charge "
                "for it is reversed.\nError: 10013");
  // The same number passed with other codes must leave no trace, both for a code that has a text
  // and, below, for one that has none.
  EXPECT_EQ(TransactionMessageText(10011, 4242), kCancelled + "\n10011");
  EXPECT_EQ(TransactionMessageText(10003, 4242), "\nError: 10003");
}

// TransactionError is shared by the whole process. Setting it back to 0 checks that a code can be
// cleared, and also keeps 20005 from being seen by a test that runs later.
TEST(TransactionErrorCode, SetStoresTheCode) {
  SetTransactionError(20005);
  EXPECT_EQ(TransactionError, 20005);
  SetTransactionError(0);
  EXPECT_EQ(TransactionError, 0);
}

}  // namespace
