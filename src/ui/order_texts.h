/*
 * Holds the wording for the order dialog's test mode, its failed order checks and its settings
 * edits.
 */
#pragma once
// Texts the order confirmation dialog shows the buyer.

inline constexpr char kOrderCaption[] = "Cartwell";
// Appended to the window's existing title, hence the leading space.
inline constexpr char kTestModeSuffix[] = " TEST MODE";

inline constexpr char kTestModeQuestion[] =
    "Cartwell is running in test mode: your credit card will not actually be debited.\n"
    "Do you want to continue?";
inline constexpr char kCardExpiredText[] = "Your credit card has expired. Please make sure it is correct.";
inline constexpr char kEnterUserNameText[] = "Please enter your user name.";
inline constexpr char kEnterPhoneText[] = "Please enter your phone number.";
inline constexpr char kEnterAddressText[] = "Please enter your address.";
inline constexpr char kCardInvalidText[] = "Your credit card number is invalid. Please make sure it is correct.";
// Shown when LoadBuyerRecord returns anything but 0; a CRegistryError shows kSettingsFailedText
// instead.
inline constexpr char kSettingsWrongPasswordText[] = "Your Password is incorrect.";
// Serves two paths: a CRegistryError during the settings edit and a nonzero result from
// SaveBuyerRecord.
inline constexpr char kSettingsFailedText[] =
    "Your permanent settings could not be read or saved on this computer. Please try again.";
