// The console's request reader, fed what an HTTP client sends.
//
// Input: byte 0 sets the size of the pieces the rest arrives in (0: all at
// once, else 1 to 255 bytes); the rest is the request as read from the
// socket.
// Oracles: the reader ends in the same state, with the same request,
// however the bytes are cut; a request it calls complete keeps its head
// and body within their bounds; a serialized answer states its body's
// length and the content policy.
#include "console/http.h"
#include "fuzz_check.h"

namespace {

using authd::console::RequestReader;

RequestReader::State read_in(const std::string& bytes, size_t piece, authd::console::HttpRequest& out) {
  RequestReader r;
  RequestReader::State s = RequestReader::State::More;
  if (piece == 0) {
    s = r.feed(bytes);
  } else {
    for (size_t at = 0; at < bytes.size() && s == RequestReader::State::More; at += piece)
      s = r.feed(std::string_view(bytes).substr(at, piece));
  }
  out = r.request();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const size_t piece = in.byte();
  const std::string bytes = in.rest();
  authd::console::HttpRequest whole, cut;
  RequestReader::State s = read_in(bytes, 0, whole);
  RequestReader::State t = read_in(bytes, piece, cut);
  FUZZ_CHECK(s == t, "the state depends on how the bytes were cut");
  if (s == RequestReader::State::Done) {
    FUZZ_CHECK(whole.method == cut.method && whole.path == cut.path && whole.body == cut.body &&
                   whole.headers == cut.headers && whole.query == cut.query,
               "the request depends on how the bytes were cut");
    FUZZ_CHECK(whole.body.size() <= authd::console::kMaxBody, "a body past its bound");
    FUZZ_CHECK(whole.path.size() <= authd::console::kMaxHead, "a path past its bound");
    FUZZ_CHECK(whole.headers.size() <= 64, "more headers than allowed");
    authd::console::HttpResponse r = authd::console::text_response(404, whole.path);
    std::string wire = authd::console::serialize(r, true);
    size_t end = wire.find("\r\n\r\n");
    FUZZ_CHECK(end != std::string::npos && wire.substr(end + 4) == r.body, "the body is not what was given");
    FUZZ_CHECK(wire.find("\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n") < end,
               "Content-Length is not the body's size");
    FUZZ_CHECK(wire.find("\r\nContent-Security-Policy: default-src 'self'; script-src 'none'") < end,
               "no content policy");
  }
  return 0;
}
