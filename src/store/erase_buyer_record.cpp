// EraseBuyerRecord: the twelve values go, the version marker stays.
#include "registry/registry_errors.h"
#include "registry/registry_string.h"
#include "store/buyer_store.h"
#include "store/card_number_entry.h"

namespace {

// Deletes the entry's value. One that is gone already is erased, not a
// failure: a record without a card number must still lose its card type and
// expiry. A refusal throws, and the caller tells the buyer once.
void Erase(const CRegistryEntry& entry) {
  const LONG r = RegDeleteValueA(entry.Handle(), entry.Name().c_str());
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) throw CRegistryEDel();
}

}  // namespace

void EraseBuyerRecord() {
  CRegistryString compname("compname", ""), email("email", ""), actnum("actnum", ""), name("name", ""),
      addr("addr", ""), tel("tel", ""), cname("cname", ""), caddr("caddr", ""), ctel("ctel", "");
  CCardNumberEntry cardnum;
  CRegistryString cardtype("cardtype", ""), carddt("carddt", "");
  for (const CRegistryEntry* entry :
       {&compname.Entry(), &email.Entry(), &actnum.Entry(), &name.Entry(), &addr.Entry(), &tel.Entry(),
        &cname.Entry(), &caddr.Entry(), &ctel.Entry(), static_cast<CRegistryEntry*>(&cardnum), &cardtype.Entry(),
        &carddt.Entry()})
    Erase(*entry);
}
