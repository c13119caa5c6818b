// The form a card number must have before a purchase goes ahead.
#pragma once

#include <string>

// 10 to 16 characters, every one a digit, the first 4 or 5. Anything else
// could not be stored and loaded back as itself: an asterisk is the
// record's padding, and a control or 8-bit character reads as a wrong
// password.
bool HasCardNumberForm(const std::string& number);
