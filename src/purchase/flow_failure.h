#pragma once
// What the buyer is told when the purchase flow fails outside the dialogs'
// own checks: a registry that cannot be read or written, or anything else
// that would otherwise have reached the host.
#include <exception>
#include <string>

inline constexpr char kStoreFailureText[] = "Cartwell could not read or store your billing information.";
inline constexpr char kFlowFailureText[] = "Cartwell could not complete the purchase.";

// The full text for the failure: the first line above, then the reason.
std::string FlowFailureText(std::exception_ptr failure);

// Shows that text in a message box with no owner, caption "Cartwell". Never
// throws.
void ShowFlowFailure(std::exception_ptr failure) noexcept;
