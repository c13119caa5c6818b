#pragma once
// Where the buyer types the billing information the buyer record keeps: the
// buyer's own name, address, phone and e-mail, the cardholder's name,
// address and phone, the company, the card number, its expiry and type.
//
// The caller sets the members it wants shown (none for a first purchase),
// runs the dialog and reads them after IDOK; Cancel changes no member. OK
// checks the required fields and the card number's form, one message at a
// time with the dialog left open, and cuts the texts to what the record
// holds. The dialog itself reads and writes nothing in the registry.
//
// While the buyer has not given other ones, the cardholder's name, address
// and phone follow the user's as they are typed. A pair stops following once
// the buyer types into its cardholder field, or when it opens with two
// different texts; an empty cardholder name or phone opens showing the
// user's. Erase Info empties every edit and lets all three pairs follow
// again.
#include <cstddef>
#include <string>

#include "framework/dialog.h"
#include "store/buyer_record.h"

// The card choice of the radio buttons.
inline constexpr int kBillingMasterCard = 0;
inline constexpr int kBillingVisa = 1;

// What OK keeps of each text, at most.
inline constexpr std::size_t kBillingNameChars = 49;
inline constexpr std::size_t kBillingAddressChars = 199;
inline constexpr std::size_t kBillingPhoneChars = 29;
inline constexpr std::size_t kBillingEmailChars = 49;
inline constexpr std::size_t kBillingCompanyChars = 49;

class CBillingDialog : public framework::CDialog {
 public:
  // parent: the window that owns it (and is disabled while it is open), or
  // none.
  explicit CBillingDialog(HWND parent = nullptr);

  std::string password;  // chosen with the Password button; the caller's otherwise
  std::string userName;
  std::string userAddress;  // lines separated by CR LF
  std::string userPhone;
  std::string email;
  std::string companyName;
  std::string cardholderName;
  std::string cardholderAddress;
  std::string cardholderPhone;
  std::string cardNumber;
  int cardChoice = -1;     // kBillingMasterCard or kBillingVisa; -1 shows as MasterCard
  std::string monthText;   // two digits, "01" ... "12", read from the list on OK
  std::string yearText;    // two digits, read from the list on OK

  // The members from a stored record: carddt "MM/YY" split at its first
  // "/" (without one, all of it is the year), cardtype "MC" as MasterCard,
  // anything else as VISA. The password is not touched.
  void ShowRecord(const BuyerRecord& record);
  // The members into record: the nine texts, carddt = month "/" year,
  // cardtype "VISA" or "MC". actnum is left as it is.
  void StoreInto(BuyerRecord& record) const;

 protected:
  void DoDataExchange(framework::CDataExchange& dx) override;
  BOOL OnInitDialog() override;
  bool OnCommand(int controlId, int notifyCode, HWND control) override;
  void OnOK() override;

 private:
  // Which cardholder field follows which user field, and its flag.
  struct Pair {
    int userId;
    int cardholderId;
    bool CBillingDialog::*edited;
  };
  static const Pair kPairs[3];

  void FillControls();
  void FillExpiryLists();
  void FollowOnOpening();
  void OnEditChange(int controlId);
  void CopyToCardholder(const Pair& pair);
  void OnEraseInfo();
  void OnPassword();
  // The first check OK refuses, as the message to show; null when all pass.
  const char* FirstFailedCheck() const;
  void CutToRecordSizes();

  bool nameEdited_ = false;
  bool addressEdited_ = false;
  bool phoneEdited_ = false;
  // Set while the dialog writes its own controls (fills, copies, Erase
  // Info): the change notices those writes raise are not the buyer typing.
  bool copying_ = false;
};
