// The text the buyer sees for a transaction error code.
#include <cstddef>
#include <string>

#include "transaction_error.h"

namespace {

// Codes the buyer can do nothing about but note show "Error: <code>"; a
// cancellation or a denied card shows the bare code.
enum class Format { kError, kPlain };

// One table row; message points to text that lives as long as the program, so a row owns nothing.
struct CodeMessage {
  int32_t code;
  const char* message;
  Format format;
};

// Shared by two codes; 50000 is what the session's ResultCode makes of a server result of 0.
constexpr char kCancelled[] = "Transaction Cancelled.";
constexpr char kPriceDiffers[] =
    "The price in our central database differs from the price stored in this application. "
    "Please call your vendor for assistance.";
constexpr char kExpired[] =
    "The version of the Cartwell Technology in this program has expired. Please download the "
    "most current version of this software.";
constexpr char kCommunications[] =
    "I'm sorry, there was a communications error. Please try again in a few moments.";

// Searched from the top, and the first match wins, so a second row for the same code would have no
// effect. ResultCode adds 50000 to results of 5 or less, which is how a result of 5 reaches the
// denied card row as 50005.
constexpr CodeMessage kMessages[] = {
    {10005, "Out of Memory.", Format::kError},
    {10006,
     "Winsock error. I was unable to connect to the Cartwell server.\n"
     "Please make sure that your network or modem connection is properly configured.",
     Format::kError},
    {10011, kCancelled, Format::kPlain},
    {50000, kCancelled, Format::kPlain},
    {20001,
     "This product can not currently be purchased using the Cartwell. Please contact your "
     "software vendor for further details.",
     Format::kError},
    {20005, kPriceDiffers, Format::kError},
    {40009, kPriceDiffers, Format::kError},
    {20006, kExpired, Format::kError},
    {40008, kExpired, Format::kError},
    {30007, "Could not connect to authorization server.", Format::kError},
    {50002, kCommunications, Format::kError},
    {50004, kCommunications, Format::kError},
    {50005,
     "I'm sorry but your credit card was denied, please make sure your number and expiration "
     "date are correct.",
     Format::kPlain},
    {50050, "I'm sorry, that product is not available at this time.", Format::kError},
};

}  // namespace

std::string TransactionMessageText(int32_t code) {
  // These two values are the answer for a code without a row: 12345 gives an empty first line,
  // then "Error: 12345".
  const char* message = "";
  Format format = Format::kError;
  for (const CodeMessage& entry : kMessages) {
    if (entry.code == code) {
      message = entry.message;
      format = entry.format;
      break;
    }
  }
  std::string text = message;
  // The line feed is added here, so table messages do not end in one. Code 50005 ends in "50005"
  // alone, 10005 in "Error: 10005".
  text += format == Format::kError ? "\nError: " : "\n";
  text += std::to_string(code);
  return text;
}
