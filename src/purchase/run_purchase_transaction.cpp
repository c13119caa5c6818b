#include <windows.h>

#include <stdexcept>

#include "framework/dialog.h"
#include "purchase/last_purchase.h"
#include "purchase/purchase_transaction.h"
#include "receipt_check.h"
#include "purchase/root_settings_step.h"
#include "store/receipt_store.h"
#include "store/socks_settings.h"
#include "transaction_error.h"
#include "transaction_session.h"
#include "ui/progress_dialog.h"
#include "winsock_layer.h"

namespace {

// A purchase stands whatever its receipt did: a receipt is kept only when
// it verifies under the built-in key, and a failure to keep it only changes
// what the host is told.
int32_t KeepReceipt(const CTransactionSession& session, const PurchaseOrder& order) {
  switch (session.ReceiptStatus()) {
    case ReceiptOutcome::kNotAsked: return CARTWELL_RECEIPT_NONE;
    case ReceiptOutcome::kMissing: return CARTWELL_RECEIPT_MISSING;
    case ReceiptOutcome::kRefused: return CARTWELL_RECEIPT_INVALID;
    case ReceiptOutcome::kReceived: break;
  }
  const std::string& receipt = session.Receipt();
  if (!ReceiptValid(receipt.data(), receipt.size(), BuiltInReceiptKey())) return CARTWELL_RECEIPT_INVALID;
  try {
    return SaveReceipt(order.vendorId, order.productId, receipt) ? CARTWELL_RECEIPT_STORED : CARTWELL_RECEIPT_NOT_SAVED;
  } catch (...) {
    return CARTWELL_RECEIPT_NOT_SAVED;
  }
}

// The session's run, between the shown progress dialog and its end. The
// dialog (and with it the wait cursor) is owned here, so that it is hidden,
// destroyed and the cursor restored however this ends.
int32_t RunWithProgress(CTransactionSession& session, const PurchaseOrder& order, const PurchaseRequest& request,
                        const CardData& card, bool& messageShown) {
  CProgressDlg dialog;
  dialog.session = &session;
  // Without its window the buyer could not cancel a server that stops
  // answering: no transaction then.
  if (!dialog.Create()) throw std::runtime_error("the progress dialog could not be made");
  dialog.ShowWindow(SW_SHOW);
  // The progress dialog is modeless and the session's waits pump the
  // thread's messages: without this its keys (Tab, Escape for Cancel) would
  // go to the focused control and do nothing.
  const CScopedMessageFilter dialogKeys(framework::IsModelessDialogMessage);
  const int32_t run = session.Run(request.bytes.data(), static_cast<int32_t>(request.bytes.size()), card);
  dialog.End(0);
  LastPurchase& last = LastPurchaseRecord();
  last.error = run == -1 ? TransactionError : 0;
  last.transaction = TransactionNumber;
  if (run != -1) {
    last.amountCents = card.amount;
    last.receipt = KeepReceipt(session, order);
    return 1;
  }
  session.CancelTransaction();  // the session has ended: nothing more happens
  messageShown = true;
  ShowTransactionMessage();
  return 0;
}

int32_t RunTransaction(const PurchaseOrder& order, bool& messageShown) {
  SetRegistryRoot();
  const ProtocolVersion version = ReadProtocolSetting();
  // The proxy settings once, for the one connection the session makes.
  CTransactionSession session(ReadAuthServerHost(), version, kAuthServerPort, CSocksSettings().Route());
  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(order, request, card, version);
  return RunWithProgress(session, order, request, card, messageShown);
}

}  // namespace

int32_t RunPurchaseTransaction(const PurchaseOrder& order) {
  bool messageShown = false;
  int32_t outcome = 0;
  try {
    outcome = RunTransaction(order, messageShown);
  } catch (...) {
    outcome = 0;
    try {
      LastPurchaseRecord().error = kErrorOther;
      if (!messageShown) {
        SetTransactionError(kErrorOther);
        messageShown = true;
        ShowTransactionMessage();
      }
    } catch (...) {
      // Nothing more can be told; the host still gets its 0.
    }
  }
  // A quit message that a wait took off the queue belongs to the host.
  RepostPendingQuit();
  return outcome;
}
