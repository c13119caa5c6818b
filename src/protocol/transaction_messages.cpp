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

constexpr char kCancelled[] = "Transaction Cancelled.";
constexpr char kPriceDiffers[] =
    "The price in our central database differs from the price stored in this application. "
    "Please call your vendor for assistance.";
constexpr char kExpired[] =
    "The version of the Cartwell Technology in this program has expired. Please download the "
    "most current version of this software.";
// The component's own code (kErrorLostAfterAcknowledgement); this file
// knows codes, not the session.
constexpr int32_t kLostAfterAcknowledgement = 10013;
constexpr char kLostText[] =
    "The connection to the Cartwell server was lost while your purchase was being completed. The "
    "purchase may have gone through, and your card may have been charged.";
constexpr char kCommunications[] =
    "I'm sorry, there was a communications error. Please try again in a few moments.";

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
    // The server's own refusals beyond those above: what happened, whether
    // the card was charged, what the buyer can do.
    {20007,
     "The Cartwell server has received too many purchases from your network in a short time. Your card "
     "has not been charged. Please try again in a few minutes.",
     Format::kError},
    {30010,
     "The Cartwell server could not record this purchase, so it has not been completed. Your card is not "
     "charged for it: an authorization already made is reversed. Please try again in a few minutes.",
     Format::kError},
    {40010,
     "The Cartwell server refused this purchase because its encrypted card data had been sent before. "
     "Your card has not been charged. Please try again; if this message comes back, something on your "
     "network may be interfering: please contact your software vendor.",
     Format::kError},
    {40011,
     "The Cartwell server refused this purchase because its encrypted card data did not belong to it. "
     "Your card has not been charged. Please try again; if this message comes back, please contact your "
     "software vendor.",
     Format::kError},
    {40012,
     "The Cartwell server could not confirm this purchase, so it was cancelled and its authorization "
     "reversed. Your card has not been charged. Please try again.",
     Format::kError},
    {kLostAfterAcknowledgement, kLostText, Format::kError},
};

// How a buyer whose purchase may stand finds out: the vendor sees it under
// its transaction number, and a purchase that was not completed is reversed.
std::string LostAfterAcknowledgementText(uint32_t transaction) {
  std::string text = kLostText;
  text += transaction != 0
              ? " Before you buy again, please ask your software vendor whether transaction number " +
                    std::to_string(transaction) + " was recorded, or look for it on your card statement."
              : " Before you buy again, please ask your software vendor whether it was recorded, or look for "
                "it on your card statement.";
  text += " If it was not completed, any charge for it is reversed.";
  return text;
}

}  // namespace

std::string TransactionMessageText(int32_t code, uint32_t transaction) {
  std::string text;
  Format format = Format::kError;
  for (const CodeMessage& entry : kMessages) {
    if (entry.code == code) {
      text = code == kLostAfterAcknowledgement ? LostAfterAcknowledgementText(transaction) : entry.message;
      format = entry.format;
      break;
    }
  }
  text += format == Format::kError ? "\nError: " : "\n";
  text += std::to_string(code);
  return text;
}
