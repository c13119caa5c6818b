/*
 * Builds the two parts of a SOCKS 4 request and tests the proxy's reply.
 */
#include "socks_request.h"

#include <cstring>

std::array<uint8_t, kSocksHeaderSize> EncodeSocksConnect(uint32_t addressNetOrder, uint16_t portNetOrder) {
  std::array<uint8_t, kSocksHeaderSize> out{4, 1};
  // Copied without swapping: port 1080, already in network order, lands as bytes 04 38.
  std::memcpy(out.data() + 2, &portNetOrder, 2);
  std::memcpy(out.data() + 4, &addressNetOrder, 4);
  return out;
}

std::array<uint8_t, kSocksUserIdSize> EncodeSocksUserId() {
  std::array<uint8_t, kSocksUserIdSize> out{};
  std::memcpy(out.data(), kSocksUserId, kSocksUserIdSize);
  return out;
}

bool SocksReplyGranted(const uint8_t (&reply)[kSocksReplySize]) { return reply[1] == kSocksGranted; }
