#pragma once
// The SOCKS proxy settings dialog: the proxy's server name, its port, and
// whether connections go through it. The owner sets the three fields, runs
// DoModal and reads them back when it returns IDOK; on IDCANCEL they keep
// the owner's values. The dialog reads and writes nothing else.
#include <string>

#include "framework/dialog.h"

using framework::CDialog;

class CSocksDialog : public CDialog {
 public:
  CSocksDialog();

  int enabled = 0;  // check box: 1 checked
  std::string server;
  int port = 0;  // 0 to 65535

 protected:
  void DoDataExchange(framework::CDataExchange& dx) override;
  BOOL OnInitDialog() override;
  bool OnCommand(int controlId, int notifyCode, HWND control) override;
  void OnCancel() override;

 private:
  void EnableEdits();

  // The fields as the owner gave them: a click on the check box takes the
  // controls into the fields, and Cancel must hand the owner's values back.
  int openedEnabled_ = 0;
  std::string openedServer_;
  int openedPort_ = 0;
};
