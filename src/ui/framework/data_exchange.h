#pragma once
// Dialog data exchange and validation: moving values between a dialog's
// members and its controls, in the order a dialog's DoDataExchange lists
// them. Loading (UpdateData(false)) fills the controls; saving
// (UpdateData(true)) reads them back and validates. A refused value shows
// the framework text in the framework message box, puts the focus back on
// the field and stops the exchange; the dialog stays open.
//
//   void CSomeDialog::DoDataExchange(CDataExchange& dx) {
//     DDX_Text(dx, IDC_PORT, port);
//     DDV_MinMaxInt(dx, port, 0, 65535);    // checks the control just exchanged
//   }
#include <windows.h>

#include <string>
#include <vector>

namespace framework {

class CDialog;

// The framework's validation texts; %1 and %2 are replaced by the limits.
inline constexpr char kParseIntText[] = "Please enter an integer.";
inline constexpr char kIntRangeText[] = "Please enter an integer between %1 and %2.";
inline constexpr char kMaxCharsText[] = "Please enter no more than %1 characters.";

// text with %1, %2, ... replaced by the arguments in order.
std::string FormatFrameworkText(const std::string& text, const std::vector<std::string>& arguments);

// Thrown by CDataExchange::Fail once the user has been told; UpdateData
// catches it and answers false. Not derived from std::exception: it is
// no error of the program.
class CValidationFailed {};

class CDataExchange {
 public:
  CDataExchange(CDialog& dialog, bool saveAndValidate);

  // true: controls to members, with validation; false: members to controls.
  const bool m_bSaveAndValidate;

  CDialog& Dialog() const { return dialog_; }

  // The control with that id, remembered as the one a later DDV_* checks and
  // Fail() returns the focus to. A missing control is a fault of the
  // program: std::logic_error.
  HWND PrepareCtrl(int controlId);
  HWND PrepareEditCtrl(int controlId);

  // Focus back on the last prepared control (its text selected when it is
  // an edit), then CValidationFailed.
  [[noreturn]] void Fail();

  // The last prepared control when it is an edit, else null.
  HWND LastEditControl() const { return lastIsEdit_ ? lastControl_ : nullptr; }

  // Shows a validation text in the framework message box, owned by the dialog.
  void Message(const std::string& text) const;

 private:
  CDialog& dialog_;
  HWND lastControl_ = nullptr;
  bool lastIsEdit_ = false;
};

// A control's whole text.
void DDX_Text(CDataExchange& dx, int controlId, std::string& value);
// A decimal integer: optional blanks around an optional sign and digits;
// anything else (an empty text too) is refused with kParseIntText. Values
// beyond the int range are clamped, so a range check then refuses them.
void DDX_Text(CDataExchange& dx, int controlId, int& value);
// A check box: 0 unchecked, 1 checked, 2 indeterminate.
void DDX_Check(CDataExchange& dx, int controlId, int& value);
// A group of radio buttons starting at firstId (up to the next control with
// WS_GROUP): the index of the checked one, -1 for none.
void DDX_Radio(CDataExchange& dx, int firstId, int& value);
// A combo box's selected index, -1 for none.
void DDX_CBIndex(CDataExchange& dx, int controlId, int& value);

// When saving, refuses a value outside min..max with kIntRangeText.
void DDV_MinMaxInt(CDataExchange& dx, int value, int min, int max);
// When saving, refuses a text longer than maxChars with kMaxCharsText; when
// loading, limits the edit just exchanged to maxChars characters.
void DDV_MaxChars(CDataExchange& dx, const std::string& value, int maxChars);

// The integer parse of DDX_Text on its own; false for a text that is no integer.
bool ParseDialogInt(const std::string& text, int& value);

}  // namespace framework
