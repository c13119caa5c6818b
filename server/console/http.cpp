/*
 * Turns the bytes of a connection into an HttpRequest and an HttpResponse into bytes. feed()
 * passes each piece to http_parser, whose callbacks run inside that call and gather the URL, the
 * headers and the body in the RequestReader. The callbacks report through the flags done_, bad_
 * and too_large_, which feed() turns into its State. The request is complete only once feed() has
 * returned Done. The URL and form helpers below split first and decode afterwards.
 */
#include "console/http.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace authd::console {
namespace {

// tolower() is undefined for negative values, hence the cast to unsigned char.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Gives -1 for anything but a hex digit, which url_decode() tests before it uses the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
  }
  return status < 500 ? "Client Error" : "Server Error";
}

// The C callbacks have no `this`; the constructor left it in the parser's data pointer. That
// pointer is also why a RequestReader must not be copied.
RequestReader& self(http_parser* p) { return *static_cast<RequestReader*>(p->data); }

}  // namespace

// A '%' without two hex digits after it stays as it is, so "100%" and "%zz" come back unchanged.
// Decodes once: "%2541" gives "%41". The result may hold any byte, a zero byte from "%00"
// included.
std::string url_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // For "%41" this is 4 * 16 + 1 = 65, the letter A.
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// A space becomes "%20" rather than '+', so url_decode() restores the text with either setting of
// plus_is_space.
std::string url_encode(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Splits at '&' and '=' before decoding, so an encoded "%26" within a value does not end it.
// "a=1&&b" gives a = "1" and b = "": empty pairs are skipped, and a name without '=' gets an empty
// value.
std::map<std::string, std::string> parse_form(std::string_view s) {
  std::map<std::string, std::string> out;
  while (!s.empty()) {
    size_t amp = s.find('&');
    std::string_view pair = s.substr(0, amp);
    s = amp == std::string_view::npos ? std::string_view() : s.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string name = url_decode(pair.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1), true);
    out.emplace(std::move(name), std::move(value));  // the first of a repeated name holds
  }
  return out;
}

// A missing header and an empty one look the same to the caller. The name must be in lower case,
// as end_header() stores it.
std::string HttpRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

std::map<std::string, std::string> HttpRequest::form() const {
  std::string type = lower(header("content-type"));
  // Compares only the 33 characters of the type itself, so a "; charset=..." after it is accepted.
  // Any other type gives an empty form.
  if (type.compare(0, 33, "application/x-www-form-urlencoded") != 0) return {};
  return parse_form(body);
}

// Splits at ';' and drops the spaces before each name. The value runs from the first '=' and is
// not decoded: with "a=1; b=x=y", b gives "x=y". Names are matched with their case, and the first
// match wins.
std::string HttpRequest::cookie(const std::string& name) const {
  std::string all = header("cookie");
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find(';', at);
    if (end == std::string::npos) end = all.size();
    std::string_view pair(all.data() + at, end - at);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    at = end + 1;
  }
  return {};
}

RequestReader::RequestReader() {
  http_parser_init(&parser_, HTTP_REQUEST);
  parser_.data = this;
  // Clears every callback, so it must come before the ones set below.
  http_parser_settings_init(&settings_);
  settings_.on_url = on_url;
  settings_.on_header_field = on_header_field;
  settings_.on_header_value = on_header_value;
  settings_.on_headers_complete = on_headers_complete;
  settings_.on_body = on_body;
  settings_.on_message_complete = on_message_complete;
}

// Done, Bad and TooLarge are final: once reached, further bytes are not parsed and the same state
// comes back.
RequestReader::State RequestReader::feed(std::string_view bytes) {
  if (done_) return State::Done;
  if (bad_) return State::Bad;
  if (too_large_) return State::TooLarge;
  // The head is counted as it arrives, whatever the parser keeps of it.
  if (!headers_done_) {
    head_bytes_ += bytes.size();
    // Allows for a head and a whole body arriving in one piece, 8192 + 16384 = 24576 bytes;
    // anything beyond is refused before it is parsed.
    if (head_bytes_ > kMaxHead + kMaxBody) return too_large_ = true, State::TooLarge;
  }
  size_t used = http_parser_execute(&parser_, &settings_, bytes.data(), bytes.size());
  // The flags come before the parser's error: a callback that stops or pauses the parser leaves an
  // error code there too, so a finished or oversized request would otherwise be reported as Bad.
  if (too_large_) return State::TooLarge;
  if (done_) return State::Done;
  if (bad_ || HTTP_PARSER_ERRNO(&parser_) != HPE_OK || used != bytes.size()) return bad_ = true, State::Bad;
  // Catches a head that is still unfinished after 8192 bytes, including bytes that no callback
  // counts, such as separators.
  if (!headers_done_ && head_bytes_ > kMaxHead) return too_large_ = true, State::TooLarge;
  return State::More;
}

// The parser may hand over the URL in several pieces, so each is added to the last. A non-zero
// return stops the parser.
int RequestReader::on_url(http_parser* p, const char* at, size_t n) {
  RequestReader& r = self(p);
  if ((r.head_size_ += n) > kMaxHead) return r.too_large_ = true, 1;
  r.url_.append(at, n);
  return 0;
}

// Stores the header gathered so far, if there is one. emplace() leaves an earlier header of the
// same name in place.
void RequestReader::end_header() {
  if (!field_.empty()) request_.headers.emplace(lower(field_), value_);
  field_.clear();
  value_.clear();
  in_value_ = false;
}

int RequestReader::on_header_field(http_parser* p, const char* at, size_t n) {
  RequestReader& r = self(p);
  // A name that follows a value starts a new header; one that follows a name is the next piece of
  // the same name.
  if (r.in_value_) r.end_header();
  // With 64 different names stored, the next name ends the request as too large.
  if (r.request_.headers.size() >= 64 || (r.head_size_ += n) > kMaxHead) return r.too_large_ = true, 1;
  r.field_.append(at, n);
  return 0;
}

int RequestReader::on_header_value(http_parser* p, const char* at, size_t n) {
  RequestReader& r = self(p);
  r.in_value_ = true;
  if ((r.head_size_ += n) > kMaxHead) return r.too_large_ = true, 1;
  r.value_.append(at, n);
  return 0;
}

int RequestReader::on_headers_complete(http_parser* p) {
  RequestReader& r = self(p);
  r.end_header();
  r.headers_done_ = true;
  // A body declared larger than allowed ends here, before it is read.
  if (p->content_length != ULLONG_MAX && p->content_length > kMaxBody) {
    r.too_large_ = true;
    http_parser_pause(p, 1);
    return 0;
  }
  r.request_.method = http_method_str(static_cast<http_method>(p->method));
  http_parser_url u;
  http_parser_url_init(&u);
  if (http_parser_parse_url(r.url_.data(), r.url_.size(), 0, &u) != 0 || !(u.field_set & (1 << UF_PATH))) {
    r.bad_ = true;
    http_parser_pause(p, 1);
    return 0;
  }
  // The path is cut from the raw URL before it is decoded: "/a%3Fb?c=1" has the path "/a?b" and
  // the query c = "1".
  r.request_.path =
      url_decode(std::string_view(r.url_).substr(u.field_data[UF_PATH].off, u.field_data[UF_PATH].len), false);
  if (u.field_set & (1 << UF_QUERY))
    r.request_.query =
        parse_form(std::string_view(r.url_).substr(u.field_data[UF_QUERY].off, u.field_data[UF_QUERY].len));
  return 0;
}

int RequestReader::on_body(http_parser* p, const char* at, size_t n) {
  RequestReader& r = self(p);
  // Checked before the append, so the stored body never exceeds kMaxBody, even when no length was
  // declared.
  if (r.request_.body.size() + n > kMaxBody) return r.too_large_ = true, 1;
  r.request_.body.append(at, n);
  return 0;
}

int RequestReader::on_message_complete(http_parser* p) {
  RequestReader& r = self(p);
  r.done_ = true;
  http_parser_pause(p, 1);  // one request per connection: what follows is not read
  return 0;
}

HttpResponse text_response(int status, const std::string& text) {
  HttpResponse r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = text + "\n";
  return r;
}

// 303 makes the browser fetch `to` with a GET, so reloading the result does not repeat a post.
// `to` goes into the header as it is and must hold no CR or LF.
HttpResponse redirect(const std::string& to) {
  HttpResponse r;
  r.status = 303;
  r.content_type = "text/plain; charset=utf-8";
  r.body = "see " + to + "\n";
  r.headers.emplace_back("Location", to);
  return r;
}

std::string serialize(const HttpResponse& r, bool with_body) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  out += "Content-Type: " + r.content_type + "\r\n";
  // Counts the body even when it is left out, since a HEAD answer states the length a GET would
  // have.
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "Connection: close\r\n";
  // Pages name no other site, so no address leaves with a link; a form's
  // post still names its origin (no-referrer would send "null"), which the
  // console checks.
  // No script at all: every page is the server's HTML and CSS, and the
  // charts are SVG drawn into the page.
  out +=
      "Content-Security-Policy: default-src 'self'; script-src 'none'; object-src 'none'; base-uri 'none'; "
      "form-action 'self'; frame-ancestors 'none'\r\n";
  out += "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nReferrer-Policy: same-origin\r\n";
  out += "Cache-Control: no-store\r\n";
  for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  if (with_body) out += r.body;
  return out;
}

}  // namespace authd::console
