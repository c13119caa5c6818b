/*
 * Copies the host's text pointers into owned strings, so that the flow does not depend on the
 * host's buffers.
 */
#include "purchase/buy_arguments.h"

namespace {
std::string TextOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }
}  // namespace

BuyArguments MakeBuyArguments(const char* vendor, const char* product, const char* item, int32_t priceCents,
                              const char* extra) {
  return {TextOrEmpty(vendor), TextOrEmpty(product), TextOrEmpty(item), priceCents, TextOrEmpty(extra)};
}
