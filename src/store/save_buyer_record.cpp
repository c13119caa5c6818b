// SaveBuyerRecord: the record's text values and its encrypted card number.
#include "registry/registry_string.h"
#include "store/buyer_store.h"
#include "store/card_number_cipher.h"
#include "store/card_number_entry.h"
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
  // Constructing them makes every text value exist, empty when it was missing.
  CRegistryString compname("compname", ""), actnum("actnum", ""), name("name", ""), email("email", ""),
      addr("addr", ""), tel("tel", ""), cname("cname", ""), caddr("caddr", ""), ctel("ctel", "");
  CCardNumberEntry cardnum;
  CRegistryString cardtype("cardtype", ""), carddt("carddt", "");
  if (!HasRequiredFields(record)) return 1;

  const CardNumberCipher cipher = EncryptCardNumber(password, record.cardnum);
  cardnum.Set(cipher.data(), static_cast<DWORD>(cipher.size()), REG_BINARY);
  record.actnum = "0";
  actnum.Set(record.actnum);
  compname.Set(record.compname);
  email.Set(record.email);
  name.Set(record.name);
  addr.Set(record.addr);
  tel.Set(record.tel);
  cname.Set(record.cname);
  caddr.Set(record.caddr);
  ctel.Set(record.ctel);
  cardtype.Set(record.cardtype);
  carddt.Set(record.carddt);
  // Last, so that a save that fails on the way leaves an old store outdated.
  MarkStoreCurrent();
  return 0;
}
