#pragma once
// The buyer's billing information as the store keeps it: each field is the
// registry value of the same name under the product root.
#include <string>

struct BuyerRecord {
  std::string name;      // the user's name
  std::string addr;      // the user's mailing address, lines separated by CR LF
  std::string tel;       // the user's phone number
  std::string email;     // the user's e-mail address
  std::string compname;  // company name
  std::string cname;     // cardholder's name as printed on the card
  std::string caddr;     // cardholder's mailing address
  std::string ctel;      // cardholder's phone number
  std::string cardnum;   // card number; stored DES-encrypted under the password
  std::string cardtype;  // "VISA" or "MC"
  std::string carddt;    // expiry "MM/YY"
  std::string actnum;    // account number; this component only ever stores "0"

  bool operator==(const BuyerRecord&) const = default;
};
