// The component's own transaction session against the real server when the
// server refuses a request for its rate limit: the run fails with the
// server's code 20007, which the buyer sees with its own message (try again
// later, nothing charged), and nothing is recorded.
#include <gtest/gtest.h>

#include "authd_fixture.h"
#include "../../portable/protocol/sample_order.h"
#include "purchase_order.h"
#include "transaction_error.h"
#include "transaction_session.h"
#include "wire/result_codes.h"

TEST(AuthdSessionLimits, ARateLimitedRequestEndsTheSessionWithTheServersCode) {
  if (std::string(CARTWELL_TEST_OPERATOR_KEY).empty())
    GTEST_SKIP() << "no operator private key in this build (CARTWELL_OPERATOR_KEY not given)";
  TempDir dir;
  std::string db = dir.file("ledger.db");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  AuthdServer server("127.0.0.137", db, {"--request-burst", "1", "--request-rate", "1"},
                     operator_key_args(CARTWELL_TEST_OPERATOR_KEY, CARTWELL_TEST_ENCRYPTION_KEY));
  PurchaseOrder o = testorder::SampleOrder("4111111111111111", "");
  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(o, request, card);
  const int32_t size = static_cast<int32_t>(request.bytes.size());

  // The bucket's one token goes to a request alone (its first reply 0,
  // then the connection dropped), so that the component's request follows
  // within milliseconds, well before the bucket refills (a whole purchase
  // first could take more than a second on a loaded machine).
  {
    authd::WireClient taker(server.address(), kPort, std::chrono::seconds(10));
    ASSERT_TRUE(taker.send(authd::frame_request(request.bytes)));
    EXPECT_EQ(taker.read_int(), std::optional<int32_t>(0));
    taker.close();
  }
  CTransactionSession second(server.address());
  EXPECT_EQ(second.Run(request.bytes.data(), size, card), -1);
  EXPECT_EQ(TransactionError, authd::kReplyTooManyRequests);
  EXPECT_EQ(TransactionMessageText(TransactionError),
            "The Cartwell server has received too many purchases from your network in a short time. Your "
            "card has not been charged. Please try again in a few minutes.\nError: 20007");
  // The refusal is a row of its own, without a card (the first request's
  // number was handed out, but it never sent card data: no row).
  auto rows = ledger_rows(db);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["result"], "20007");
  EXPECT_EQ(rows[0]["result_name"], "too-many-requests");
  EXPECT_EQ(rows[0]["last4"], "");
}
