#include "authorize/request_check.h"

#include "wire/result_codes.h"

namespace authd {

using namespace wire;

RequestVerdict check_request(const RequestFields& r, CatalogStore& catalog, int64_t min_version) {
  RequestVerdict v{kReplyMalformedRequest, {}};
  if (r[kRequestKind] != kRequestKindBuy || (r[kTaxFlag] != kNoTax && r[kTaxFlag] != kTaxApplies)) return v;
  auto version = parse_client_version(r[kClientVersion]);
  if (!version || *version < min_version) {
    v.reply = kReplyVersionTooOld;
    return v;
  }
  Order& o = v.order;
  o.vendor = r[kVendorId];
  o.product = r[kProductId];
  o.tax = r[kTaxFlag] == kTaxApplies;
  o.test = is_test_purchase(o.vendor, o.product);
  auto price = parse_price_cents(r[kPriceText]);
  auto entry = catalog.find(o.vendor, o.product);
  if (!entry && !o.test) {
    v.reply = kReplyUnknownProduct;
    return v;
  }
  if (entry && !entry->enabled) {
    v.reply = kReplyUnknownProduct;
    return v;
  }
  if (!price || (entry && *price != entry->price_cents)) {
    v.reply = kReplyPriceDiffers;
    return v;
  }
  o.price_cents = *price;
  v.reply = kReplyGoOn;
  return v;
}

}  // namespace authd
