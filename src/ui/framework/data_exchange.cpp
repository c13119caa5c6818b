/*
 * Moves values between controls and variables, one control per DDX call, in the direction
 * m_bSaveAndValidate gives. Each DDX function first prepares its control, which CDataExchange
 * remembers for the focus and the typing limit, so a DDV check must directly follow the DDX call
 * for its value. A refused value shows a message and throws out of the exchange: later fields are
 * then not read, while earlier ones already hold their new values.
 */
#include "framework/data_exchange.h"

#include <climits>
#include <stdexcept>

#include "framework/controls.h"
#include "framework/dialog.h"
#include "framework/message_box.h"

namespace framework {

// Makes a single pass and does not scan inserted text again, so a "%1" inside an argument stays as
// it is. A "%3" with only two arguments, or a lone "%", is copied unchanged.
std::string FormatFrameworkText(const std::string& text, const std::vector<std::string>& arguments) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] == '%' && next >= '1' && next <= '9' && static_cast<size_t>(next - '1') < arguments.size()) {
      out += arguments[static_cast<size_t>(next - '1')];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

CDataExchange::CDataExchange(CDialog& dialog, bool saveAndValidate)
    : m_bSaveAndValidate(saveAndValidate), dialog_(dialog) {}

HWND CDataExchange::PrepareCtrl(int controlId) {
  HWND control = dialog_.GetDlgItem(controlId);
  if (!control) throw std::logic_error("the dialog has no control " + std::to_string(controlId));
  lastControl_ = control;
  // Cleared for each control, so that a check box or list does not inherit the flag from an edit
  // prepared before it.
  lastIsEdit_ = false;
  return control;
}

HWND CDataExchange::PrepareEditCtrl(int controlId) {
  HWND control = PrepareCtrl(controlId);
  lastIsEdit_ = IsEditControl(control);
  return control;
}

void CDataExchange::Fail() {
  if (lastControl_) {
    SetFocus(lastControl_);
    // The range 0 to -1 selects the whole text, so the buyer's next typing replaces the refused
    // value.
    if (lastIsEdit_) SendMessageA(lastControl_, EM_SETSEL, 0, -1);
  }
  throw CValidationFailed{};
}

void CDataExchange::Message(const std::string& text) const {
  FrameworkMessageBox(dialog_.GetSafeHwnd(), text, MB_OK | MB_ICONEXCLAMATION);
}

// Writes value only on success. Blanks are allowed around the number but not between sign and
// digits: " -5 " gives -5, while "- 5", "+" and "5x" are refused.
bool ParseDialogInt(const std::string& text, int& value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t digitsStart = i;
  long long magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Past the int range the value only needs to stay clamped, not exact.
    if (magnitude <= static_cast<long long>(INT_MAX) + 1) magnitude = magnitude * 10 + (text[i] - '0');
  }
  if (i == digitsStart) return false;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i != text.size()) return false;
  const long long signedValue = negative ? -magnitude : magnitude;
  // For "99999999999" the magnitude stops growing at 9999999999, and the result is INT_MAX;
  // "-2147483648" is still exact.
  value = signedValue > INT_MAX ? INT_MAX : signedValue < INT_MIN ? INT_MIN : static_cast<int>(signedValue);
  return true;
}

void DDX_Text(CDataExchange& dx, int controlId, std::string& value) {
  HWND control = dx.PrepareEditCtrl(controlId);
  if (dx.m_bSaveAndValidate)
    value = WindowText(control);
  else
    SetWindowTextIfDifferent(control, value);
}

void DDX_Text(CDataExchange& dx, int controlId, int& value) {
  HWND control = dx.PrepareEditCtrl(controlId);
  if (!dx.m_bSaveAndValidate) {
    SetWindowTextIfDifferent(control, std::to_string(value));
    return;
  }
  int parsed = 0;
  if (!ParseDialogInt(WindowText(control), parsed)) {
    dx.Message(kParseIntText);
    dx.Fail();
  }
  // Reached only after a successful parse, because Fail throws; a refused text leaves value as it
  // was.
  value = parsed;
}

void DDX_Check(CDataExchange& dx, int controlId, int& value) {
  HWND control = dx.PrepareCtrl(controlId);
  if (dx.m_bSaveAndValidate) {
    value = static_cast<int>(SendMessageA(control, BM_GETCHECK, 0, 0));
  } else if (static_cast<int>(SendMessageA(control, BM_GETCHECK, 0, 0)) != value) {
    SendMessageA(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
  }
}

namespace {

bool IsRadioButton(HWND control) {
  char name[16] = {};
  if (!GetClassNameA(control, name, sizeof name) || lstrcmpiA(name, "Button") != 0) return false;
  const LONG type = GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

}  // namespace

void DDX_Radio(CDataExchange& dx, int firstId, int& value) {
  HWND control = dx.PrepareCtrl(firstId);
  if (dx.m_bSaveAndValidate) value = -1;
  int index = 0;
  // The group runs in template order until the next control that starts one.
  for (HWND c = control; c; c = GetWindow(c, GW_HWNDNEXT)) {
    // The first button normally carries WS_GROUP itself, so only a later control with that style
    // ends the group.
    if (c != control && (GetWindowLongA(c, GWL_STYLE) & WS_GROUP)) break;
    // Other controls within the group are passed over without using up an index.
    if (!IsRadioButton(c)) continue;
    if (dx.m_bSaveAndValidate) {
      if (SendMessageA(c, BM_GETCHECK, 0, 0) == BST_CHECKED) value = index;
    } else {
      // A value of -1 matches no index, so it unchecks the whole group.
      const WPARAM wanted = index == value ? BST_CHECKED : BST_UNCHECKED;
      if (static_cast<WPARAM>(SendMessageA(c, BM_GETCHECK, 0, 0)) != wanted) SendMessageA(c, BM_SETCHECK, wanted, 0);
    }
    ++index;
  }
}

void DDX_CBIndex(CDataExchange& dx, int controlId, int& value) {
  HWND control = dx.PrepareCtrl(controlId);
  if (dx.m_bSaveAndValidate)
    value = ComboGetCurSel(control);
  else if (ComboGetCurSel(control) != value)
    ComboSetCurSel(control, value);
}

void DDV_MinMaxInt(CDataExchange& dx, int value, int min, int max) {
  if (!dx.m_bSaveAndValidate || (value >= min && value <= max)) return;
  dx.Message(FormatFrameworkText(kIntRangeText, {std::to_string(min), std::to_string(max)}));
  dx.Fail();
}

void DDV_MaxChars(CDataExchange& dx, const std::string& value, int maxChars) {
  if (!dx.m_bSaveAndValidate) {
    // The limit holds for what is typed, not for text set by code, so the length is still checked
    // when saving.
    if (dx.LastEditControl()) SendMessageA(dx.LastEditControl(), EM_LIMITTEXT, static_cast<WPARAM>(maxChars), 0);
    return;
  }
  if (value.size() <= static_cast<size_t>(maxChars)) return;
  dx.Message(FormatFrameworkText(kMaxCharsText, {std::to_string(maxChars)}));
  dx.Fail();
}

}  // namespace framework
