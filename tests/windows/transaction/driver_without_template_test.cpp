// The driver and its message box in a program that holds no dialog
// templates: the progress dialog cannot be made, so no transaction may
// start (the buyer would have no Cancel). No server is needed.
#include <gtest/gtest.h>

#include "driver_support.h"
#include "holding_relay.h"
#include "net_support.h"
#include "purchase/purchase_transaction.h"
#include "robot/robot_thread.h"
#include "support/product_root_test.h"
#include "transaction_error.h"

namespace {

using namespace transactiontest;

constexpr char kListener[] = "127.0.0.64";

struct Shown {
  int32_t code;
  const char* text;
};

// Two of these texts end in the bare number, the others in "Error: " and the number. A code with
// no text of its own keeps an empty first line, so 10004 reads "\nError: 10004".
constexpr Shown kShown[] = {
    {10011, "Transaction Cancelled.\n10011"},
    {50005,
     "I'm sorry but your credit card was denied, please make sure your number and expiration date are "
     "correct.\n50005"},
    {10004, "\nError: 10004"},
    {50003, "\nError: 50003"},
    {40008,
     "The version of the Cartwell Technology in this program has expired. Please download the most current "
     "version of this software.\nError: 40008"},
};

TEST(TransactionMessage, ShowsTheCodesTextInAnOkBoxTitledCartwell) {
  for (const Shown& s : kShown) {
    // ShowTransactionMessage takes no argument: the code set here picks the text.
    SetTransactionError(s.code);
    MessageSeen seen;
    // The robot has to be started first, since the box blocks this thread until OK is pressed. It
    // fills seen on its own thread, so seen is read only after Finish.
    robot::CRobotThread robot([&] { seen = AnswerTransactionMessage(); });
    ShowTransactionMessage();
    EXPECT_EQ(robot.Finish(), "") << s.code;
    EXPECT_EQ(seen.caption, "Cartwell") << s.code;
    EXPECT_EQ(seen.text, s.text) << s.code;
    EXPECT_TRUE(seen.okOnly) << s.code;
    EXPECT_TRUE(seen.noOwner) << s.code;
  }
  // Clears the last row's 40008, so that a later test in this process does not start with it.
  SetTransactionError(0);
}

class DriverWithoutTemplate : public wintest::ProductRootTest {};

TEST_F(DriverWithoutTemplate, NoDialogMeansNoTransactionAndTheOtherFailureMessage) {
  nettest::SetProductRoot();
  nettest::UseDirectConnections();
  // The relay only witnesses a connection: ClientConnected turns true at accept, before the server
  // address is used, so that address may repeat the listener's.
  CHoldingRelay listener(kListener, kListener, Hold::kNothing);
  ASSERT_TRUE(listener.Listening());
  SetAuthServerHost(kListener);
  MessageSeen seen;
  robot::CRobotThread robot([&] { seen = AnswerTransactionMessage(); });
  EXPECT_EQ(RunGuarded(Order()), 0);
  EXPECT_EQ(robot.Finish(), "");
  EXPECT_EQ(seen.text, "\nError: 10012");
  EXPECT_EQ(TransactionError, 10012);
  EXPECT_FALSE(listener.ClientConnected()) << "a transaction ran without its progress dialog";
}

}  // namespace
