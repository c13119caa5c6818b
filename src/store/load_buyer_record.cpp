// LoadBuyerRecord: the stored record, its card number opened with the
// password.
#include <optional>

#include "registry/registry_string.h"
#include "store/buyer_store.h"
#include "store/card_number_cipher.h"
#include "store/card_number_entry.h"

namespace {

// The stored card number (StoredCardNumber); a missing value opens with no
// password either.
std::optional<CardNumberCipher> ReadCardNumber(const CRegistryEntry& entry) {
  std::uint8_t buffer[255] = {};
  DWORD size = sizeof buffer;
  DWORD type = REG_NONE;
  if (!entry.Query(buffer, size, type)) return std::nullopt;
  return StoredCardNumber(type == REG_BINARY, buffer, size);
}

}  // namespace

int LoadBuyerRecord(const std::string& password, BuyerRecord& record) {
  if (password.size() < kMinStorePasswordLength) return 1;
  CRegistryString compname("compname", ""), email("email", ""), actnum("actnum", ""), name("name", ""),
      addr("addr", ""), tel("tel", ""), cname("cname", ""), caddr("caddr", ""), ctel("ctel", "");
  CCardNumberEntry cardnum;
  CRegistryString cardtype("cardtype", ""), carddt("carddt", "");

  // Filled apart, so that a registry exception on the way leaves the
  // caller's record as it was.
  BuyerRecord loaded;
  loaded.email = email.Get();
  loaded.actnum = "0";  // the stored account number is never used
  loaded.compname = compname.Get();
  loaded.name = name.Get();
  loaded.addr = addr.Get();
  loaded.tel = tel.Get();
  loaded.cname = cname.Get();
  loaded.caddr = caddr.Get();
  loaded.ctel = ctel.Get();
  const std::optional<CardNumberCipher> stored = ReadCardNumber(cardnum);
  loaded.cardtype = cardtype.Get();
  loaded.carddt = carddt.Get();

  const std::optional<std::string> number = stored ? DecryptCardNumber(password, *stored) : std::nullopt;
  if (!number) {
    record = BuyerRecord{};
    return 1;
  }
  loaded.cardnum = *number;
  record = loaded;
  return 0;
}
