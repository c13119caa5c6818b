// The listings' formats: tab-separated (the default), CSV (RFC 4180
// quoting) or JSON, chosen with --format.
#pragma once

#include <cstdio>
#include <string>

#include "cli/args.h"
#include "wire/printable.h"

namespace authd {

enum class Format { Tsv, Csv, Json };

inline Format format_of(const Args& a) {
  std::string f = a.get("format", "tsv");
  if (f == "tsv") return Format::Tsv;
  if (f == "csv") return Format::Csv;
  if (f == "json") return Format::Json;
  throw UsageError("--format: expected tsv, csv or json, not '" + printable(f) + "'");
}

inline std::string csv_field(const std::string& s) {
  // A field is quoted only when it holds a comma, a quote, CR or LF. Inner quotes are doubled: a"b
  // becomes "a""b".
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

inline std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace authd
