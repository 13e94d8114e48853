#include "app/server/probe_session.hpp"

#include <memory>

#include "app/util/curl_api.hpp"
#include "app/util/url.hpp"

namespace merbit {
namespace {

size_t collect(char* data, size_t size, size_t count, void* target) {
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
  if (!isLocalHttp(request.url)) return std::nullopt;
  const CurlApi* api = nullptr;
  try {
    api = &curlApi();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  CurlEasy easy(api->easy_init());
  if (!easy) return std::nullopt;
  CURL* e = easy.get();
  const auto ms = static_cast<long>(request.timeout * 1000);
  std::string body;
  CurlList headers;
  for (const auto& [name, value] : request.headers) {
    curl_slist* grown = api->slist_append(headers.get(), (name + ": " + value).c_str());
    if (!grown) return std::nullopt;
    headers.release();
    headers.reset(grown);
  }
  if (request.body) {
    // Without this curl would add "Expect: 100-continue" to larger bodies.
    curl_slist* grown = api->slist_append(headers.get(), "Expect:");
    if (!grown) return std::nullopt;
    headers.release();
    headers.reset(grown);
  }
  api->easy_setopt(e, CURLOPT_URL, request.url.c_str());
  api->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
  api->easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  api->easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  api->easy_setopt(e, CURLOPT_NOPROXY, "*");
  api->easy_setopt(e, CURLOPT_PROXY, "");
  api->easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  api->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(e, CURLOPT_TIMEOUT_MS, ms);
  api->easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms);
  api->easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") api->easy_setopt(e, CURLOPT_NOBODY, 1L);
  if (request.body) {
    api->easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    api->easy_setopt(e, CURLOPT_POSTFIELDS, request.body->c_str());
  }
  if (headers) api->easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  api->easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
  api->easy_setopt(e, CURLOPT_WRITEDATA, &body);
  if (api->easy_perform(e) != CURLE_OK) return std::nullopt;
  long status = 0;
  api->easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (status <= 0) return std::nullopt;
  return HttpAnswer{status, std::move(body)};
}

const ProbeSession& probeSession() {
  static const ProbeSession session;
  return session;
}

std::optional<HttpAnswer> probe(const std::string& url) {
  return probeSession().send(HttpRequest{"GET", url, {}, std::nullopt, 2});
}

}  // namespace merbit
