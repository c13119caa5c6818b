// SaveBuyerRecord: the record's text values and its encrypted card number.
#include "store/buyer_store.h"
#include "store/card_number_cipher.h"
#include "store/card_number_entry.h"
#include "store/record_place.h"
#include "store/record_values.h"
#include "store/version_marker.h"

namespace {

bool HasRequiredFields(const BuyerRecord& r) {
  return !r.name.empty() && !r.addr.empty() && !r.tel.empty() && !r.cardnum.empty() && !r.cardtype.empty() &&
         !r.carddt.empty();
}

}  // namespace

int SaveBuyerRecord(const std::string& password, BuyerRecord& record) {
  if (password.size() < kMinStorePasswordLength) return 1;
  // A number the load could not give back (too long for the 16 stored bytes,
  // or one it would take for a wrong password) is refused before anything is
  // written.
  if (!IsStorableCardNumber(record.cardnum)) return 1;
  if (!HasRequiredFields(record)) return 1;

  // The machine's root for an elevated host (unless the user's already
  // holds a record, which a later load would take first), the user's root
  // otherwise.
  const RegistryPlace place = RecordWritePlace();
  RecordTexts texts(place);
  CCardNumberEntry cardnum(place, RegistryAccess::kWrite);
  const CardNumberCipher cipher = EncryptCardNumber(password, record.cardnum);
  cardnum.Set(cipher.data(), static_cast<DWORD>(cipher.size()), REG_BINARY);
  record.actnum = "0";
  texts.actnum.Set(record.actnum);
  texts.compname.Set(record.compname);
  texts.email.Set(record.email);
  texts.name.Set(record.name);
  texts.addr.Set(record.addr);
  texts.tel.Set(record.tel);
  texts.cname.Set(record.cname);
  texts.caddr.Set(record.caddr);
  texts.ctel.Set(record.ctel);
  texts.cardtype.Set(record.cardtype);
  texts.carddt.Set(record.carddt);
  // Last, so that a save that fails on the way leaves an old store outdated.
  MarkStoreCurrent(place);
  return 0;
}
