// The server's event log: one line per event on stderr, a level, an event
// name and key=value fields (or one JSON object a line). Values are made
// printable first, so text from the network cannot forge lines or fields.
//
//   LogLine(LogLevel::Info, "transaction").field("txn", 12).text("vendor", v);
//
// The line is written, in one write(2), when the LogLine goes out of scope.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace authd {

// Notice lines (start-up and shutdown) are written whatever --log-level
// says: an operator always sees which keys and store a server runs with.
enum class LogLevel { Debug = 0, Info = 1, Warn = 2, Error = 3, Notice = 4 };
enum class LogFormat { Text, Json };

std::optional<LogLevel> parse_log_level(std::string_view name);
std::optional<LogFormat> parse_log_format(std::string_view name);
// Lines below `level` are dropped. Set before serving starts.
void configure_log(LogLevel level, LogFormat format);
bool log_enabled(LogLevel level);
// Where lines go (standard error unless a test says otherwise).
void set_log_fd(int fd);

class LogLine {
 public:
  LogLine(LogLevel level, std::string_view event);
  ~LogLine();
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;

  // Text, escaped as the listings escape it.
  LogLine& text(std::string_view key, std::string_view value);
  LogLine& field(std::string_view key, int64_t value);
  LogLine& seconds(std::string_view key, double value);
  LogLine& flag(std::string_view key, bool value);

  // The finished line without its newline (what the destructor writes).
  std::string str() const;

 private:
  void add(std::string_view key, const std::string& value, bool quoted_in_json);
  bool on_;
  LogFormat format_;
  std::string line_;
};

// Both forms of one value, for tests of the escaping.
std::string log_text_value(std::string_view value);
std::string log_json_value(std::string_view value);

}  // namespace authd
