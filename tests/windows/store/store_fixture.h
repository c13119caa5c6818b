#pragma once
// Buyer store tests: a deleted product root, the root settings pointing at
// it, and helpers to fill and poison records.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "purchase/root_settings_step.h"
#include "store/buyer_record.h"
#include "support/product_root_test.h"

namespace storetest {

class StoreTest : public wintest::ProductRootTest {
 protected:
  void SetUp() override {
    ProductRootTest::SetUp();
    SetRegistryRoot();
  }
};

// The record's text values, named as in the registry.
inline std::vector<std::pair<const char*, std::string BuyerRecord::*>> TextFields() {
  return {{"name", &BuyerRecord::name},         {"addr", &BuyerRecord::addr},
          {"tel", &BuyerRecord::tel},           {"email", &BuyerRecord::email},
          {"compname", &BuyerRecord::compname}, {"cname", &BuyerRecord::cname},
          {"caddr", &BuyerRecord::caddr},       {"ctel", &BuyerRecord::ctel},
          {"cardtype", &BuyerRecord::cardtype}, {"carddt", &BuyerRecord::carddt},
          {"actnum", &BuyerRecord::actnum}};
}

// A complete record as the billing dialog would hand it over.
inline BuyerRecord SampleRecord(const std::string& cardnum = "4111111111111") {
  BuyerRecord r;
  r.name = "Ada Lovelace";
  r.addr = "12 St James's Square\r\nLondon";
  r.tel = "+44 20 7946 0000";
  r.email = "ada@example.org";
  r.compname = "Analytical Engines Ltd";
  r.cname = "A. A. Lovelace";
  r.caddr = "1 Ockham Park\r\nSurrey";
  r.ctel = "+44 1483 000000";
  r.cardnum = cardnum;
  r.cardtype = "VISA";
  r.carddt = "07/31";
  r.actnum = "12345";
  return r;
}

// Every field holding a text no operation would put there.
inline BuyerRecord PoisonedRecord() {
  BuyerRecord r;
  for (const auto& [name, field] : TextFields()) r.*field = std::string("poison-") + name;
  r.cardnum = "poison-cardnum";
  return r;
}

}  // namespace storetest
