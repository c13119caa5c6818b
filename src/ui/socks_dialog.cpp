#include "ui/socks_dialog.h"

#include "ui/resources/resource_ids.h"

using namespace framework;

CSocksDialog::CSocksDialog() : CDialog(IDD_SOCKS_SETTINGS) {}

void CSocksDialog::DoDataExchange(CDataExchange& dx) {
  // The check box first: a click still follows it when the port is refused.
  DDX_Check(dx, IDC_SOCKS_ENABLE, enabled);
  DDX_Text(dx, IDC_SOCKS_SERVER, server);
  // The longest name the stored setting holds; the edit takes no more.
  DDV_MaxChars(dx, server, 255);
  DDX_Text(dx, IDC_SOCKS_PORT, port);
  DDV_MinMaxInt(dx, port, 0, 65535);
}

BOOL CSocksDialog::OnInitDialog() {
  openedEnabled_ = enabled;
  openedServer_ = server;
  openedPort_ = port;
  CDialog::OnInitDialog();
  EnableEdits();
  return TRUE;
}

bool CSocksDialog::OnCommand(int controlId, int notifyCode, HWND control) {
  if (controlId == IDC_SOCKS_ENABLE && notifyCode == BN_CLICKED) {
    UpdateData(true);
    EnableEdits();
    return true;
  }
  return CDialog::OnCommand(controlId, notifyCode, control);
}

void CSocksDialog::OnCancel() {
  enabled = openedEnabled_;
  server = openedServer_;
  port = openedPort_;
  CDialog::OnCancel();
}

void CSocksDialog::EnableEdits() {
  EnableControl(IDC_SOCKS_SERVER, enabled == 1);
  EnableControl(IDC_SOCKS_PORT, enabled == 1);
}
