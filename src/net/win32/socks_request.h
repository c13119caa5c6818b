// SOCKS version 4 CONNECT as bytes, without any socket: the request the
// component sends and the reply it accepts.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int kSocksHeaderSize = 8;
inline constexpr char kSocksUserId[] = "Cartwell";
inline constexpr int kSocksUserIdSize = sizeof(kSocksUserId);  // with its zero byte
inline constexpr int kSocksReplySize = 8;
inline constexpr uint8_t kSocksGranted = 90;

// Version 4, command CONNECT, then the destination's port and IPv4 address
// exactly as a sockaddr_in holds them (network byte order).
std::array<uint8_t, kSocksHeaderSize> EncodeSocksConnect(uint32_t addressNetOrder, uint16_t portNetOrder);

// The user id with its terminating zero byte.
std::array<uint8_t, kSocksUserIdSize> EncodeSocksUserId();

// True when a complete 8-byte reply grants the request (its second byte is
// 90); the other bytes are not examined.
bool SocksReplyGranted(const uint8_t (&reply)[kSocksReplySize]);
