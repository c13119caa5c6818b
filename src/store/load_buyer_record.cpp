// LoadBuyerRecord: the stored record, its card number opened with the
// password.
#include <optional>

#include "store/buyer_store.h"
#include "store/card_number_cipher.h"
#include "store/card_number_entry.h"
#include "store/record_place.h"
#include "store/record_values.h"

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
  // The user's own record, else the machine's: reading is enough to use it.
  const RegistryPlace place = RecordPlace().value_or(kMachinePlace);
  RecordTexts texts(place);
  const CCardNumberEntry cardnum(place, RegistryAccess::kRead);

  // Filled apart, so that a registry exception on the way leaves the
  // caller's record as it was.
  BuyerRecord loaded;
  loaded.email = texts.email.Get();
  loaded.actnum = "0";  // the stored account number is never used
  loaded.compname = texts.compname.Get();
  loaded.name = texts.name.Get();
  loaded.addr = texts.addr.Get();
  loaded.tel = texts.tel.Get();
  loaded.cname = texts.cname.Get();
  loaded.caddr = texts.caddr.Get();
  loaded.ctel = texts.ctel.Get();
  const std::optional<CardNumberCipher> stored = ReadCardNumber(cardnum);
  loaded.cardtype = texts.cardtype.Get();
  loaded.carddt = texts.carddt.Get();

  const std::optional<std::string> number = stored ? DecryptCardNumber(password, *stored) : std::nullopt;
  if (!number) {
    record = BuyerRecord{};
    return 1;
  }
  loaded.cardnum = *number;
  record = loaded;
  return 0;
}
