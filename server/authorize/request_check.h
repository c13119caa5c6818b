// The first reply: the purchase request checked against the catalog and the
// minimum client version.
#pragma once

#include <cstdint>

#include "authorize/authorizer.h"
#include "store/store.h"
#include "wire/purchase_request.h"

namespace authd {

struct RequestVerdict {
  int32_t reply;  // FirstReply
  Order order;    // filled when reply is kReplyGoOn (transaction not yet set)
};

// Order of checks: record form and verb, client version, product, price. A
// test purchase of a product missing from the catalog is priced by the
// request itself; one that is listed is checked like any other.
// The version: 100 to 199 is the exchange of version 1 (refused when
// min_protocol is 2), 200 to 299 version 2 (refused without its operator
// key), anything else is refused; every version below min_version too.
struct VersionRule {
  int64_t min_version = 100;
  int min_protocol = 1;
  bool protocol_2 = false;  // a version-2 operator key is loaded
};
int protocol_of_version(int64_t version);  // 1, 2, or 0 for neither
RequestVerdict check_request(const RequestFields& request, CatalogStore& catalog, const VersionRule& rule);

}  // namespace authd
