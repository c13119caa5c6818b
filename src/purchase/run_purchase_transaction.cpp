#include <windows.h>

#include <stdexcept>

#include "framework/dialog.h"
#include "purchase/purchase_transaction.h"
#include "purchase/root_settings_step.h"
#include "store/socks_settings.h"
#include "transaction_error.h"
#include "transaction_session.h"
#include "ui/progress_dialog.h"
#include "winsock_layer.h"

namespace {

// The session's run, between the shown progress dialog and its end. The
// dialog (and with it the wait cursor) is owned here, so that it is hidden,
// destroyed and the cursor restored however this ends.
int32_t RunWithProgress(CTransactionSession& session, const PurchaseRequest& request, const CardData& card,
                        bool& messageShown) {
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
  if (run != -1) return 1;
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
  return RunWithProgress(session, request, card, messageShown);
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
