/*
 * Builds one log line per LogLine object and writes it when the object is destroyed. The
 * constructor decides whether the line is wanted and writes the time, level and event; the chained
 * setters append fields through add(), and the destructor finishes the line with str() and hands
 * it to write_all(). Level, format and descriptor are process-wide atomics that may be read from
 * several threads without a lock; the mutex covers only the final write.
 */
#include "observe/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "wire/printable.h"

namespace authd {
namespace {

std::atomic<int> g_level{static_cast<int>(LogLevel::Info)};
std::atomic<LogFormat> g_format{LogFormat::Text};
std::atomic<int> g_fd{2};
std::mutex g_write_mutex;  // whole lines, never interleaved

const char* level_name(LogLevel l) {
  switch (l) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warn: return "warn";
    case LogLevel::Error: return "error";
    case LogLevel::Notice: return "notice";
  }
  return "info";
}

// UTC to the millisecond: 7,000,000 ns gives ".007". gmtime_r fills the caller's own tm, so
// threads can call this at once without sharing a buffer.
std::string utc_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  gmtime_r(&ts.tv_sec, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000) % 1000);
  return buf;
}

// Keys are ours, never from the network; anything odd in one is dropped.
std::string clean_key(std::string_view key) {
  std::string k;
  for (char c : key)
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') k.push_back(c);
  // A key with nothing left still needs a name, or the line would hold "=value". Capitals are
  // dropped, not lowered: "Vendor-ID" comes out as "endor".
  return k.empty() ? "field" : k;
}

void write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    // Must come before the n <= 0 test: a signal that interrupts the write is a reason to try
    // again, not to give the line up. A short write goes round the loop for the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed stderr must not stop the server
    off += static_cast<size_t>(n);
  }
}

}  // namespace

// Exact, lower-case names only. "notice" is not accepted as a threshold and gives nullopt like an
// unknown word.
std::optional<LogLevel> parse_log_level(std::string_view name) {
  if (name == "debug") return LogLevel::Debug;
  if (name == "info") return LogLevel::Info;
  if (name == "warn" || name == "warning") return LogLevel::Warn;
  if (name == "error") return LogLevel::Error;
  return std::nullopt;
}

std::optional<LogFormat> parse_log_format(std::string_view name) {
  if (name == "text") return LogFormat::Text;
  if (name == "json") return LogFormat::Json;
  return std::nullopt;
}

void configure_log(LogLevel level, LogFormat format) {
  g_level = static_cast<int>(level);
  g_format = format;
}

bool log_enabled(LogLevel level) {
  // Compares the enum's numbers: at Warn (2), Info (1) is dropped and Error (3) is written.
  // Relaxed order is enough because no other data is published through the level.
  return level == LogLevel::Notice || static_cast<int>(level) >= g_level.load(std::memory_order_relaxed);
}

void set_log_fd(int fd) { g_fd = fd; }

// printable() leaves no control byte and escapes every backslash as \x5c,
// so a quote escaped the same way cannot be confused with one that ends the
// value.
std::string log_text_value(std::string_view value) {
  std::string p = printable(value);
  // An empty value is quoted so that the field shows as key="" and does not run into the next one.
  bool quote = p.empty();
  std::string out;
  for (char c : p) {
    if (c == '"') {
      out += "\\x22";
      continue;
    }
    // Only a space, an equals sign or emptiness calls for quotes; a"b becomes a\x22b and stays
    // bare.
    if (c == ' ' || c == '=') quote = true;
    out.push_back(c);
  }
  return quote ? "\"" + out + "\"" : out;
}

std::string log_json_value(std::string_view value) {
  std::string out = "\"";
  for (char c : printable(value)) {
    // printable() has already turned a raw backslash into \x5c, so doubling gives \\x5c here and a
    // JSON reader gets back \x5c, the same text the other format shows.
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Level and format are read once and kept, so a configure_log() call while the line is being built
// cannot leave it half text, half JSON.
LogLine::LogLine(LogLevel level, std::string_view event)
    : on_(log_enabled(level)), format_(g_format.load(std::memory_order_relaxed)) {
  if (!on_) return;
  if (format_ == LogFormat::Json) {
    // The object is left open here; str() adds the closing brace after the last field.
    line_ = "{\"time\":\"" + utc_now() + "\",\"level\":\"" + level_name(level) + "\",\"event\":" +
            log_json_value(event);
  } else {
    line_ = "time=" + utc_now() + " level=" + level_name(level) + " event=" + log_text_value(event);
  }
}

// quoted_in_json is false for numbers and booleans, which go in as they are in both formats; true
// sends the value through the format's escaping.
void LogLine::add(std::string_view key, const std::string& value, bool quoted_in_json) {
  if (!on_) return;
  if (format_ == LogFormat::Json)
    line_ += ",\"" + clean_key(key) + "\":" + (quoted_in_json ? log_json_value(value) : value);
  else
    line_ += " " + clean_key(key) + "=" + (quoted_in_json ? log_text_value(value) : value);
}

LogLine& LogLine::text(std::string_view key, std::string_view value) {
  // The test is repeated here to spare a dropped line the string copy.
  if (on_) add(key, std::string(value), true);
  return *this;
}

LogLine& LogLine::field(std::string_view key, int64_t value) {
  if (on_) add(key, std::to_string(value), false);
  return *this;
}

LogLine& LogLine::seconds(std::string_view key, double value) {
  if (!on_) return *this;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", value);
  add(key, buf, false);
  return *this;
}

LogLine& LogLine::flag(std::string_view key, bool value) {
  if (on_) add(key, value ? "true" : "false", false);
  return *this;
}

// line_ itself stays unclosed, so str() may be called midway and more fields added after it. A
// dropped line gives an empty string.
std::string LogLine::str() const { return format_ == LogFormat::Json && on_ ? line_ + "}" : line_; }

LogLine::~LogLine() {
  if (!on_) return;
  // The text is put together before the lock is taken, so other threads wait only for the write
  // itself.
  std::string out = str() + "\n";
  std::lock_guard<std::mutex> lock(g_write_mutex);
  write_all(g_fd.load(), out);
}

}  // namespace authd
