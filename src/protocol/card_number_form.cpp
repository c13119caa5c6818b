/*
 * Tests the length first, so number[0] exists, then the leading digit, then every character.
 */
#include "card_number_form.h"

bool HasCardNumberForm(const std::string& number) {
  if (number.size() < 10 || number.size() > 16) return false;
  if (number[0] != '4' && number[0] != '5') return false;
  for (char c : number)
    if (c < '0' || c > '9') return false;
  return true;
}
