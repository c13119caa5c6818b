/*
 * Defines fixed user messages as inline constexpr arrays, so several source files can include them
 * and share one copy of each: complaints about missing or malformed input, and a question to ask
 * before erasing.
 */
#pragma once
// Texts the billing information dialog shows the buyer.

inline constexpr char kEnterNameText[] = "Please enter your name.";
inline constexpr char kEnterAddressText[] = "Please enter your address.";
inline constexpr char kEnterPhoneText[] = "Please enter your phone number.";
inline constexpr char kEnterCardNumberText[] = "Please enter your credit card number.";
inline constexpr char kEnterExpiryText[] = "Please enter your credit card's expiration date.";
inline constexpr char kCardNumberDigitsText[] =
    "Your credit card number has the wrong number of digits. Please make sure it is correct.";
inline constexpr char kEraseAllQuestionText[] = "Are you sure you want to erase all of your user information?";
