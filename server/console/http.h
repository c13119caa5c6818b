// The console's HTTP: one request per connection, read by the http_parser
// library with bounds of our own (the head and the body each have a
// largest size), and the answer with the headers every console answer
// carries (no caching, no framing, no sniffing, the content policy).
#pragma once

#include <http_parser.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace authd::console {

constexpr size_t kMaxHead = 8192;
constexpr size_t kMaxBody = 16384;

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // percent-decoded, without the query
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // names in lower case; a repeated one keeps its first value
  std::string body;

  std::string header(const std::string& lower_name) const;
  // A form's fields (application/x-www-form-urlencoded body).
  std::map<std::string, std::string> form() const;
  std::string cookie(const std::string& name) const;
};

// Feeds the bytes of one request as they arrive.
class RequestReader {
 public:
  enum class State { More, Done, Bad, TooLarge };
  RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;
  State feed(std::string_view bytes);
  const HttpRequest& request() const { return request_; }

 private:
  static int on_url(http_parser* p, const char* at, size_t n);
  static int on_header_field(http_parser* p, const char* at, size_t n);
  static int on_header_value(http_parser* p, const char* at, size_t n);
  static int on_headers_complete(http_parser* p);
  static int on_body(http_parser* p, const char* at, size_t n);
  static int on_message_complete(http_parser* p);
  void end_header();

  http_parser parser_;
  http_parser_settings settings_;
  HttpRequest request_;
  std::string url_, field_, value_;
  bool in_value_ = false;
  bool headers_done_ = false;
  bool done_ = false;
  bool too_large_ = false;
  bool bad_ = false;
  size_t head_bytes_ = 0;  // every byte fed before the head was complete
  size_t head_size_ = 0;   // the URL's, the header names' and values' bytes
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond the usual ones
};

HttpResponse text_response(int status, const std::string& text);
HttpResponse redirect(const std::string& to);
// Status line, headers and body, ready to send (HEAD: without the body).
std::string serialize(const HttpResponse& r, bool with_body);

// application/x-www-form-urlencoded, as forms and queries send it.
std::string url_decode(std::string_view s, bool plus_is_space);
std::string url_encode(std::string_view s);
std::map<std::string, std::string> parse_form(std::string_view s);

}  // namespace authd::console
