// The listings' formats: tab-separated (the default), CSV (RFC 4180
// quoting) or JSON, chosen with --format.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// "2026-12-22", "2026-12-22T17:30:00" (UTC, optional Z) or seconds since 1970.
inline int64_t parse_time(const std::string& text, const char* what) {
  bool digits_only = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (digits_only) return parse_int(text, what, 0, INT64_MAX / 2);
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%d", &tm);
  if (end && *end == 'T') end = strptime(end + 1, "%H:%M:%S", &tm);
  if (end && *end == 'Z') ++end;
  if (!end || *end != '\0')
    throw UsageError(std::string(what) + ": expected YYYY-MM-DD[THH:MM:SS] or seconds, not '" + text + "'");
  return static_cast<int64_t>(timegm(&tm));
}

inline std::string format_time(int64_t t) { return utc_time_text(t); }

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

// A listing in the chosen format: a header line and one line a row (tsv,
// csv), or an array of objects (json) in which the `numeric` columns are
// numbers (null when empty). Rows are written as they come.
class Table {
 public:
  Table(std::ostream& out, Format format, std::vector<std::string> columns, std::set<size_t> numeric)
      : out_(out), format_(format), columns_(std::move(columns)), numeric_(std::move(numeric)) {
    if (format_ == Format::Json) {
      out_ << "[";
      return;
    }
    for (size_t i = 0; i < columns_.size(); ++i) out_ << (i ? std::string(1, sep()) : "") << columns_[i];
    out_ << '\n';
  }
  ~Table() {
    if (format_ == Format::Json) out_ << (rows_ ? "\n]\n" : "]\n");
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // `json_more`: members only the JSON object has (", \"name\": value").
  void row(const std::vector<std::string>& fields, const std::string& json_more = "") {
    if (format_ == Format::Json) {
      out_ << (rows_ ? ",\n" : "\n") << "  {";
      for (size_t i = 0; i < fields.size() && i < columns_.size(); ++i) {
        std::string value = json_string(fields[i]);
        if (numeric_.count(i)) value = fields[i].empty() ? "null" : fields[i];
        out_ << (i ? ", " : "") << json_string(columns_[i]) << ": " << value;
      }
      out_ << json_more << "}";
    } else {
      for (size_t i = 0; i < fields.size(); ++i)
        out_ << (i ? std::string(1, sep()) : "") << (format_ == Format::Csv ? csv_field(fields[i]) : fields[i]);
      out_ << '\n';
    }
    ++rows_;
  }

 private:
  char sep() const { return format_ == Format::Csv ? ',' : '\t'; }
  std::ostream& out_;
  Format format_;
  std::vector<std::string> columns_;
  std::set<size_t> numeric_;
  size_t rows_ = 0;
};

}  // namespace authd
