// The buyer record's stored card number, as the component reads it back from
// the registry (where anyone with the buyer's account can write anything).
//
// Input: byte 0 the password's length, then the password; then one byte
// whose bit 0 says the value is REG_BINARY; the rest is the value's bytes.
// Oracles: only a 16-byte binary value is taken; a number that opens is
// one the store could have written (16 printable characters at most, no
// padding asterisk); and the number read back as the store writes it opens
// as itself under the same password.
#include "fuzz_check.h"
#include "store/card_number_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const std::string password = in.short_string();
  const bool binary = in.byte() & 1;
  const std::string value = in.rest();
  const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());

  std::optional<CardNumberCipher> stored = StoredCardNumber(binary, bytes, value.size());
  FUZZ_CHECK(stored.has_value() == (binary && value.size() == kCardNumberBytes),
             "a value of another form was taken as a card number");
  if (!stored) return 0;
  FUZZ_CHECK(std::equal(stored->begin(), stored->end(), bytes), "the stored bytes changed on the way");

  std::optional<std::string> number = DecryptCardNumber(password, *stored);
  if (!number) return 0;
  FUZZ_CHECK(IsStorableCardNumber(*number), "opened a number the store could not have written");
  std::optional<std::string> again = DecryptCardNumber(password, EncryptCardNumber(password, *number));
  FUZZ_CHECK(again && *again == *number, "a stored number does not open as itself");
  return 0;
}
