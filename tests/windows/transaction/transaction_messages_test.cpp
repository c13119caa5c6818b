// The buyer's message for the server's own codes and for a connection lost
// once the acknowledgement was sent, through the purchase driver under
// Wine, against the scripted peer (127.0.0.68) answering as the real server
// does: each says what happened, whether the card was charged and what to
// do; none tells a buyer whose purchase may stand that nothing connected.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "driver_support.h"
#include "net_support.h"
#include "robot/robot_thread.h"
#include "scripted_peer.h"
#include "support/product_root_test.h"
#include "transaction_error.h"

namespace {

using namespace transactiontest;

constexpr char kPeerAddress[] = "127.0.0.68";

// The script's members are filled in order: first reply, result, confirmation, close. Script{0, 1,
// 30010} therefore lets the key messages and the result pass and fails only at the confirmation,
// while Script{20007} ends the exchange at the first reply.
struct MessageCase {
  const char* name;
  Script script;
  int32_t code;
  const char* message;  // before "\nError: <code>"; the lost connection's is built with the number
};
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

constexpr char kLost[] =
    "The connection to the Cartwell server was lost while your purchase was being completed. The purchase "
    "may have gone through, and your card may have been charged. Before you buy again, please ask your "
    "software vendor whether transaction number ";

// Code 30010 stands at each of the three places where the peer can answer, with the same text
// expected. The last case has no code from the peer at all: it closes after reading the
// acknowledgement, and the driver itself must come up with 10013.
const MessageCase kCases[] = {
    {"TooManyRequests", Script{20007}, 20007,
     "The Cartwell server has received too many purchases from your network in a short time. Your card has "
     "not been charged. Please try again in a few minutes."},
    {"StoreFailedAtTheFirstReply", Script{30010}, 30010,
     "The Cartwell server could not record this purchase, so it has not been completed. Your card is not "
     "charged for it: an authorization already made is reversed. Please try again in a few minutes."},
    {"StoreFailedAtTheResult", Script{0, 30010}, 30010,
     "The Cartwell server could not record this purchase, so it has not been completed. Your card is not "
     "charged for it: an authorization already made is reversed. Please try again in a few minutes."},
    {"StoreFailedAtTheCapture", Script{0, 1, 30010}, 30010,
     "The Cartwell server could not record this purchase, so it has not been completed. Your card is not "
     "charged for it: an authorization already made is reversed. Please try again in a few minutes."},
    {"ReplayedCardData", Script{0, 40010}, 40010,
     "The Cartwell server refused this purchase because its encrypted card data had been sent before. Your "
     "card has not been charged. Please try again; if this message comes back, something on your network "
     "may be interfering: please contact your software vendor."},
    {"OtherTransaction", Script{0, 40011}, 40011,
     "The Cartwell server refused this purchase because its encrypted card data did not belong to it. Your "
     "card has not been charged. Please try again; if this message comes back, please contact your software "
     "vendor."},
    {"WrongAcknowledgement", Script{0, 1, 40012}, 40012,
     "The Cartwell server could not confirm this purchase, so it was cancelled and its authorization "
     "reversed. Your card has not been charged. Please try again."},
    {"LostAfterTheAcknowledgement", Script{0, 1, 1, true}, 10013, nullptr},
};

class ServerCodeMessage : public wintest::ProductRootTest, public ::testing::WithParamInterface<MessageCase> {
 protected:
  // The base class sets up first, then the proxy and connection settings are put in a known state,
  // so that the driver connects straight to the loopback address.
  void SetUp() override {
    wintest::ProductRootTest::SetUp();
    nettest::DeleteSystemProxyValues();
    nettest::SetProductRoot();
    nettest::UseDirectConnections();
    SetProtocol(kRealServerProtocol);
  }
};

TEST_P(ServerCodeMessage, TellsTheBuyerWhatHappenedAndWhatToDo) {
  const MessageCase& c = GetParam();
  const std::optional<Vectors> vectors = ReadVectors(CARTWELL_DRIVER_VECTORS);
  if (!vectors)
    GTEST_SKIP() << "no signed key messages at " << CARTWELL_DRIVER_VECTORS << " (the native build makes them)";
  // Winsock must be started before the peer is built, because its constructor creates the socket.
  // Being declared outside the block below, it also outlives the peer's closesocket.
  nettest::WinsockForTest winsock;
  SetAuthServerHost(kPeerAddress);
  MessageSeen seen;
  Seen peerSaw;
  {
    CScriptedPeer peer(kPeerAddress, *vectors, c.script);
    // A failed check returns here and destroys the peer. Its thread has already left Serve in that
    // case, so the join does not wait for a client.
    ASSERT_TRUE(peer.Listening());
    // The robot starts before the driver runs, because the message has to be answered while
    // RunGuarded is still busy on this thread. seen is written on the robot's thread and is read
    // only after Finish.
    robot::CRobotThread robot([&] { seen = AnswerTransactionMessage(); });
    EXPECT_EQ(RunGuarded(Order()), 0);
    EXPECT_EQ(robot.Finish(), "");
    // Copied out because the peer is gone at the end of this block.
    peerSaw = peer.What();
  }
  EXPECT_EQ(TransactionError, c.code);
  const std::string message =
      c.message ? std::string(c.message)
                : kLost + std::to_string(vectors->txn) +
                      " was recorded, or look for it on your card statement. If it was not completed, any charge "
                      "for it is reversed.";
  EXPECT_EQ(seen.text, message + "\nError: " + std::to_string(c.code));
  EXPECT_EQ(seen.text.find("unable to connect"), std::string::npos);
  EXPECT_TRUE(seen.okOnly);
  EXPECT_TRUE(seen.progressHidden);
  // In these cases the peer goes on to read an acknowledgement, but only for a version 2 request,
  // so finding one also shows which version the driver spoke. It must carry the transaction number
  // from the vectors.
  if (c.script.firstReply == 0 && c.script.result == 1) {
    ASSERT_TRUE(peerSaw.ack.has_value()) << "the peer got no acknowledgement";
    EXPECT_EQ(static_cast<uint32_t>(*peerSaw.ack), vectors->txn);
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, ServerCodeMessage, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
