/*
 * Sums the paid-back refunds per transaction, then joins each sum with its ledger row to give the
 * receipt and the signature that names it. The totals are complete before `since` is applied.
 */
#include "operate/revoked.h"

#include <map>

#include "wire/receipt.h"

namespace authd {
namespace {

// The base64 after "signature " on the receipt's last line.
std::string signature_of(const std::string& receipt) {
  // The leading newline makes the marker match only at the start of a line, and rfind picks the
  // last such line.
  const std::string marker = "\nsignature ";
  size_t at = receipt.rfind(marker);
  if (at == std::string::npos || !split_receipt(receipt)) return "";
  std::string value = receipt.substr(at + marker.size());
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

}  // namespace

std::vector<RevokedReceipt> revoked_receipts(ServerStore& store, std::optional<int64_t> since) {
  // Being keyed by number, the map also gives the result its transaction order.
  std::map<uint32_t, RevokedReceipt> by_number;
  for (const RefundRecord& r : store.refunds(std::nullopt)) {
    if (r.state != RefundState::Refunded) continue;
    RevokedReceipt& v = by_number[r.transaction];
    v.transaction = r.transaction;
    v.refunded_cents += r.amount_cents;
    if (r.done_time > v.refunded_at) v.refunded_at = r.done_time;
  }
  std::vector<RevokedReceipt> out;
  for (auto& [txn, v] : by_number) {
    // Tests the latest refund only: with refunds at times 100 and 200 and `since` 150, the
    // transaction is listed with both amounts.
    if (since && v.refunded_at < *since) continue;
    LedgerFilter f;
    f.transaction = txn;
    std::vector<LedgerEntry> rows = store.list(f);
    if (rows.empty()) continue;  // a refund only ever follows its row: nothing to revoke without one
    const LedgerEntry& e = rows.front();
    v.vendor = e.vendor;
    v.product = e.product;
    v.amount_cents = e.amount_cents;
    v.in_full = v.refunded_cents >= e.amount_cents;
    v.receipt = e.receipt;
    v.receipt_signature = signature_of(e.receipt);
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace authd
