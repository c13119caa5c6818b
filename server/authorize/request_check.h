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
RequestVerdict check_request(const RequestFields& request, CatalogStore& catalog,
                             int64_t min_version);

}  // namespace authd
