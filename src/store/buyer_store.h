#pragma once
// The buyer record in the registry, under the product root the root settings
// name: text values, the card number as 16 bytes of REG_BINARY encrypted
// under the buyer's password, and the version marker "v". The record is the
// user's (HKEY_CURRENT_USER) when it holds one, else the machine's; a host
// that cannot write the machine's saves into the user's.
//
// Registry failures (CRegistryECreate, CRegistryESet, CRegistryEType,
// CRegistryEDel, CRegistryEName) pass through every operation here; the
// callers turn them into their own messages.
#include <cstddef>
#include <string>

#include "store/buyer_record.h"

// Shorter passwords are refused by the load and the save before anything is
// touched.
inline constexpr std::size_t kMinStorePasswordLength = 6;

// True when the store is outdated, false when it counts as current (any
// non-empty marker beside the record, or anywhere while there is none). An
// outdated store without a record is marked current at once, where a save
// would go. One that still holds a record of the older encryption stays outdated
// until SaveBuyerRecord replaces that record, so a buyer who leaves the
// re-entry of the billing information is asked for it again next time
// instead of for a password that cannot open the old record.
bool CheckRecordVersion();

// True when a stored name (the user's or the machine's) holds at least one
// character.
bool HasBuyerRecord();

// Stores the record with its card number encrypted under password; sets
// record.actnum to "0". Returns 0 on success, 1 on a refusal:
// - password shorter than 6 characters, or a card number that could not be
//   loaded back as itself (more than 16 characters, a character outside
//   0x20..0x7E, or an asterisk, the padding character): nothing is touched;
// - name, addr, tel, cardnum, cardtype or carddt empty: nothing is written.
// It writes where RecordWritePlace says, and marks the store there current
// when it was not.
int SaveBuyerRecord(const std::string& password, BuyerRecord& record);

// Fills record from the store (the user's record, else the machine's), its
// card number decrypted with password.
// Returns 0 on success. Returns 1 when the password is shorter than 6
// characters (record untouched, registry not read), and when the password
// does not open the stored card number (record emptied): the card number is
// missing, is not 16 bytes of REG_BINARY, or does not decrypt to 16
// printable characters. actnum is always "0". When a registry exception
// passes through, record is left as it was.
int LoadBuyerRecord(const std::string& password, BuyerRecord& record);

enum class EraseOutcome {
  kErased,             // no record is left anywhere
  kMachineRecordKept,  // the machine's record could not be changed: an administrator must erase it
};

// Deletes the twelve values of the record from the user's and the machine's
// root; the version marker stays, so the store is then current. A value
// that is already gone counts as erased. A deletion the registry refuses in
// the user's root throws CRegistryEDel without a message of its own, so
// that the caller's message is the only one; one refused in the machine's
// leaves that record and is told by the outcome.
EraseOutcome EraseBuyerRecord();
