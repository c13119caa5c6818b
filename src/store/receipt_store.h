#pragma once
// The signed receipts of the purchases made here, one per vendor and
// product, under the product root's Receipts key: a REG_BINARY value named
// "<vendor> <product>", each escaped as the receipt escapes its names (so
// the name holds one space, between the two). A host without elevation
// cannot write the machine's root, so a receipt may be in the user's; the
// user's wins, as for the buyer record.
#include <optional>
#include <string>

inline constexpr char kReceiptsKey[] = "Receipts";

// "ACME Zorin"; a space, '%' and every byte outside 0x21..0x7e as %XX.
std::string ReceiptValueName(const std::string& vendor, const std::string& product);

// Stores the receipt in the user's root when it already holds one for
// this product, else the machine's when it can be written, else the
// user's. False when nothing could be written.
bool SaveReceipt(const std::string& vendor, const std::string& product, const std::string& receipt);

// The stored receipt (the user's, else the machine's), or nothing. Never
// writes. A value that is not REG_BINARY, or longer than any receipt,
// counts as absent.
std::optional<std::string> LoadReceipt(const std::string& vendor, const std::string& product);
