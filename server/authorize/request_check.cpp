/*
 * Turns the fields of a purchase request into a first reply and an Order. The reply starts as
 * malformed, each failed check replaces it and returns at once, and only the last step sets
 * kReplyGoOn, so on a refusal the order may be half filled.
 */
#include "authorize/request_check.h"

#include "wire/result_codes.h"

namespace authd {

using namespace wire;

int protocol_of_version(int64_t version) {
  if (version >= 100 && version <= 199) return 1;
  if (version >= 200 && version <= 299) return 2;
  return 0;
}

RequestVerdict check_request(const RequestFields& r, CatalogStore& catalog, const VersionRule& rule) {
  RequestVerdict v{kReplyMalformedRequest, {}};
  if (r[kRequestKind] != kRequestKindBuy || (r[kTaxFlag] != kNoTax && r[kTaxFlag] != kTaxApplies)) return v;
  auto version = parse_client_version(r[kClientVersion]);
  int protocol = version ? protocol_of_version(*version) : 0;
  // protocol is 0 when the version did not parse, so this test must come first: it keeps *version
  // from being read when empty.
  if (protocol == 0 || *version < rule.min_version || protocol < rule.min_protocol ||
      (protocol == 2 && !rule.protocol_2)) {
    v.reply = kReplyVersionTooOld;
    return v;
  }
  Order& o = v.order;
  o.protocol = protocol;
  o.vendor = r[kVendorId];
  o.product = r[kProductId];
  o.tax = r[kTaxFlag] == kTaxApplies;
  o.test = is_test_purchase(o.vendor, o.product);
  o.extra = r[kAdditionalText].substr(0, kMaxExtraBytes);
  o.buyer_name = r[kUserName];
  o.buyer_email = r[kEmail];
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
  // Without a catalog entry, which only a test purchase gets this far with, any price that parses
  // is accepted.
  if (!price || (entry && *price != entry->price_cents)) {
    v.reply = kReplyPriceDiffers;
    return v;
  }
  o.price_cents = *price;
  v.reply = kReplyGoOn;
  return v;
}

}  // namespace authd
