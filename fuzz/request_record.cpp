// The purchase request record, as the server reads it from the network.
//
// Input: the record's bytes exactly as they follow its length word (16
// fields, each "%04x" and that many bytes).
// Oracles: a record that parses is its fields again, each behind its
// lowercase four-digit length, and nothing else (no byte skipped or added);
// a price that parses prints back as the same text (leading zeros aside); the amount the card
// data must carry is never below the price and at most 6.5 % above it,
// rounded; a version that parses is the field's digits, nine at most.
#include <cinttypes>
#include <cstdio>

#include "fuzz_check.h"
#include "wire/purchase_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view record(reinterpret_cast<const char*>(data), size);
  std::optional<authd::RequestFields> fields = authd::parse_purchase_request(record);
  if (!fields) return 0;
  std::string again;
  for (const std::string& f : fields->fields) {
    FUZZ_CHECK(f.size() <= 0xffff, "a field longer than its prefix can say");
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%04zx", f.size());
    again += prefix;
    again += f;
  }
  FUZZ_CHECK(again == record, "the parsed fields are not the record");

  for (const std::string& f : fields->fields) {
    if (std::optional<int64_t> cents = authd::parse_price_cents(f)) {
      FUZZ_CHECK(*cents >= 0, "a negative price");
      char text[32];
      std::snprintf(text, sizeof text, "%" PRId64 ".%02" PRId64, *cents / 100, *cents % 100);
      // The dollars may have leading zeros in the record ("007.50").
      std::string_view dollars(f.data(), f.size() - 3);
      size_t zeros = dollars.find_first_not_of('0');
      std::string canonical =
          zeros == std::string_view::npos || zeros == dollars.size() ? "0" + f.substr(f.size() - 3) : f.substr(zeros);
      FUZZ_CHECK(canonical == text, "the price does not print back as its text");
      for (bool tax : {false, true}) {
        int64_t due = authd::expected_amount_cents(*cents, tax);
        FUZZ_CHECK(due >= *cents, "the amount due is below the price");
        FUZZ_CHECK(tax || due == *cents, "an amount without tax is not the price");
        FUZZ_CHECK(!tax || due * 1000 <= *cents * 1065 + 500, "more tax than 6.5 %");
      }
    }
    if (std::optional<int64_t> v = authd::parse_client_version(f))
      FUZZ_CHECK(
          !f.empty() && f.size() <= 9 && f.find_first_not_of("0123456789") == std::string::npos && *v == std::stoll(f),
          "a version that is not the field's digits");
  }
  return 0;
}
