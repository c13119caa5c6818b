/*
 * Tests the length first, so number[0] exists when the leading digit is checked.
 */
#include "portable/card_number_form.h"

bool IsWellFormedCardNumber(const std::string& number) {
  if (number.size() < kMinCardNumberLength || number.size() > kMaxCardNumberLength) return false;
  if (number[0] != '4' && number[0] != '5') return false;
  for (char c : number)
    if (c < '0' || c > '9') return false;
  return true;
}
