// The metrics endpoint's request head, as it arrives from an HTTP client.
//
// Input: byte 0 chooses whether the server reports itself healthy (bit 0);
// the rest is the request head as read from the socket.
// Oracles: the answer is one HTTP/1.0 status line of a known status, then
// headers whose Content-Length is the body's size (the body left out only
// for HEAD); only GET or HEAD of /metrics or /healthz answers 200, and
// /healthz answers 200 exactly when healthy, else 503 with the reason.
#include <functional>

#include "fuzz_check.h"
#include "net/metrics_http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const bool healthy = in.byte() & 1;
  const std::string head = in.rest();
  const std::string response = authd::metrics_response(head, [&](std::string& why) {
    if (!healthy) why = "store not writable";
    return healthy;
  });

  FUZZ_CHECK(response.rfind("HTTP/1.0 ", 0) == 0, "no status line");
  const std::string status = response.substr(9, 3);
  FUZZ_CHECK(status == "200" || status == "400" || status == "404" || status == "405" || status == "503",
             "an unknown status");
  size_t end = response.find("\r\n\r\n");
  FUZZ_CHECK(end != std::string::npos, "the headers never end");
  const std::string headers = response.substr(0, end + 2), body = response.substr(end + 4);
  size_t cl = headers.find("\r\nContent-Length: ");
  FUZZ_CHECK(cl != std::string::npos, "no Content-Length");
  const size_t length = std::stoul(headers.substr(cl + 18));

  // What the request line asked for, read here on its own.
  std::string first = head.substr(0, head.find("\r\n"));
  size_t sp1 = first.find(' ');
  size_t sp2 = sp1 == std::string::npos ? std::string::npos : first.find(' ', sp1 + 1);
  const bool well_formed = sp2 != std::string::npos && first.compare(sp2 + 1, 5, "HTTP/") == 0;
  std::string method = well_formed ? first.substr(0, sp1) : "";
  std::string path = well_formed ? first.substr(sp1 + 1, sp2 - sp1 - 1) : "";
  path = path.substr(0, path.find('?'));
  const bool head_only = method == "HEAD";

  FUZZ_CHECK(head_only ? body.empty() : body.size() == length, "Content-Length is not the body's size");
  if (!well_formed) FUZZ_CHECK(status == "400", "a malformed request line not answered 400");
  if (status == "200")
    FUZZ_CHECK((method == "GET" || head_only) && (path == "/metrics" || (path == "/healthz" && healthy)),
               "200 for a request that asked for nothing served");
  if (well_formed && (method == "GET" || head_only) && path == "/healthz")
    FUZZ_CHECK(status == (healthy ? "200" : "503"), "/healthz does not tell the health");
  if (status == "503" && !head_only) FUZZ_CHECK(body == "store not writable\n", "503 without its reason");
  return 0;
}
