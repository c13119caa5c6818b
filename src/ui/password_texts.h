#pragma once
// Texts the password dialogs show the buyer.

inline constexpr char kDialogCaption[] = "Cartwell";

inline constexpr char kEraseQuestionText[] = "Are you sure you want to delete all of your user information?";
inline constexpr char kEraseFailedText[] =
    "Your user information could not be deleted. Some of it may still be stored on this computer.";
inline constexpr char kEraseMachineRecordKeptText[] =
    "Your user information stored for all users of this computer could not be deleted: only an administrator "
    "can delete it. Cartwell will go on using it.";
inline constexpr char kPasswordsDifferText[] = "Your passwords are different. Please reenter them.";
// The 7 is written into the text, so a different minimum length needs new wording here.
inline constexpr char kPasswordTooShortText[] = "Please make sure your password is at least 7 characters.";
