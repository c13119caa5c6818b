#pragma once
// Buy's arguments as the flow uses them.
#include <cstdint>
#include <string>

struct BuyArguments {
  std::string vendor;   // decides test mode; sent to the server
  std::string product;  // decides test mode; sent to the server
  std::string item;     // shown in the order dialog only
  int32_t priceCents = 0;
  std::string extra;    // sent unchanged in the purchase request
};

// The host's texts, a null pointer read as an empty text.
BuyArguments MakeBuyArguments(const char* vendor, const char* product, const char* item, int32_t priceCents,
                              const char* extra);
