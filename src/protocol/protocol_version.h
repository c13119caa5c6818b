// The version of the purchase exchange a session speaks, named by the
// request record's field 15. Version 2 signs the key message over a digest
// bound to the request and the transaction number with the P-256 operator
// key, names the transaction in the card data and acknowledges the
// authorization; version 1 is the original exchange, kept for servers that
// speak only it.
#pragma once

#include <cstdint>

enum class ProtocolVersion : int32_t { kVersion1 = 1, kVersion2 = 2 };

// What the product speaks unless the operator or the vendor asks for
// version 1 (the Protocol setting, cartwell-purchase --protocol 1). Nothing
// falls back to version 1 by itself.
inline constexpr ProtocolVersion kDefaultProtocolVersion = ProtocolVersion::kVersion2;

// Field 15 of the request: "100" for version 1, "200" for version 2.
const char* ClientVersionText(ProtocolVersion version);
