#include "app/server/probe_session.hpp"

#include <memory>

#include "app/util/url.hpp"
#include "common/curl_library.hpp"

namespace merbit {
namespace {

size_t collect(char* data, size_t size, size_t count, void* target) {
  // Returning the full byte count tells curl to continue; any other value would abort the
  // transfer.
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Only the office server is ever called: http on a loopback name.
bool isLocalHttp(const std::string& text) {
  const auto url = parseUrl(text);
  return url && url->scheme == "http" && url->host &&
         (*url->host == "127.0.0.1" || *url->host == "localhost");
}

}  // namespace

std::optional<HttpAnswer> ProbeSession::send(const HttpRequest& request) const {
  // A refused URL returns before curl is even initialised.
  if (!isLocalHttp(request.url)) return std::nullopt;
  const CurlLibrary* api = nullptr;
  try {
    api = &curlInitialized();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  CurlEasy easy(api->easyInit());
  if (!easy) return std::nullopt;
  CURL* e = easy.get();
  // For example, 2 seconds gives 2000 ms, used for both the total limit and the connect limit.
  const auto ms = static_cast<long>(request.timeout * 1000);
  std::string body;
  CurlList headers;
  for (const auto& [name, value] : request.headers) {
    curl_slist* grown = api->slistAppend(headers.get(), (name + ": " + value).c_str());
    if (!grown) return std::nullopt;
    // The grown list begins with the old nodes, so they are released before reset to avoid freeing
    // them twice.
    headers.release();
    headers.reset(grown);
  }
  if (request.body) {
    // Without this curl would add "Expect: 100-continue" to larger bodies.
    curl_slist* grown = api->slistAppend(headers.get(), "Expect:");
    if (!grown) return std::nullopt;
    headers.release();
    headers.reset(grown);
  }
  api->easySetopt(e, CURLOPT_URL, request.url.c_str());
  // Plain http only, with no redirects, no proxy from the environment and no .netrc credentials.
  api->easySetopt(e, CURLOPT_PROTOCOLS_STR, "http");
  api->easySetopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  api->easySetopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  api->easySetopt(e, CURLOPT_NOPROXY, "*");
  api->easySetopt(e, CURLOPT_PROXY, "");
  api->easySetopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  // Timeouts then work without signals, which suits calls from several threads.
  api->easySetopt(e, CURLOPT_NOSIGNAL, 1L);
  api->easySetopt(e, CURLOPT_TIMEOUT_MS, ms);
  api->easySetopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms);
  api->easySetopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // Without NOBODY, curl would wait for a body that a HEAD answer never sends.
  if (request.method == "HEAD") api->easySetopt(e, CURLOPT_NOBODY, 1L);
  if (request.body) {
    // The size is given explicitly, so the body is not measured up to a NUL byte.
    api->easySetopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    api->easySetopt(e, CURLOPT_POSTFIELDS, request.body->c_str());
  }
  if (headers) api->easySetopt(e, CURLOPT_HTTPHEADER, headers.get());
  api->easySetopt(e, CURLOPT_WRITEFUNCTION, collect);
  api->easySetopt(e, CURLOPT_WRITEDATA, &body);
  if (api->easyPerform(e) != CURLE_OK) return std::nullopt;
  long status = 0;
  api->easyGetinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // A status of 0 means no HTTP answer was received.
  if (status <= 0) return std::nullopt;
  return HttpAnswer{status, std::move(body)};
}

const ProbeSession& probeSession() {
  // A function-local static, constructed once on first use even when several threads call this.
  static const ProbeSession session;
  return session;
}

std::optional<HttpAnswer> probe(const std::string& url) {
  // GET, the URL, no headers, no body and a 2-second limit.
  return probeSession().send(HttpRequest{"GET", url, {}, std::nullopt, 2});
}

}  // namespace merbit
