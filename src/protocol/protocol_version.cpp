/*
 * Chooses the version text for the request; any value but kVersion1 gives version 2's.
 */
#include "protocol_version.h"

#include "wire_layout.h"

const char* ClientVersionText(ProtocolVersion version) {
  return version == ProtocolVersion::kVersion1 ? wire::kClientVersion100 : wire::kClientVersion200;
}
