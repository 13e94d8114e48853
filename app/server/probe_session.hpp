#pragma once
// The one HTTP session for every call to the local office server: plain
// HTTP to the loopback address only, no proxy, no cookies, no cache, no
// stored credentials, no redirects, and a time limit on every request.
#include <map>
#include <optional>
#include <string>

namespace merbit {

struct HttpAnswer {
  long status = 0;
  std::string body;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // "http://127.0.0.1:<port>/…" or localhost
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
  double timeout = 2;
};

class ProbeSession {
 public:
  // Blocks until the answer; none for a transport error, a refused URL or
  // anything that is not an HTTP answer.
  std::optional<HttpAnswer> send(const HttpRequest& request) const;
};

const ProbeSession& probeSession();

// A GET of the URL with a 2-second limit and no extra headers.
std::optional<HttpAnswer> probe(const std::string& url);

}  // namespace merbit
