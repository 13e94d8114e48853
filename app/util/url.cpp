#include "app/util/url.hpp"

#include "common/curl_library.hpp"

#include <memory>

namespace merbit {
namespace {

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* raw = nullptr;
  if (curl().urlGet(u, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  CurlText owned(raw);
  return std::string(raw);
}

bool isSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<Url> parseUrl(const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  Url url;
  url.text = text;
  size_t colon = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ':') {
      colon = i;
      break;
    }
    if (!isSchemeChar(text[i], i == 0)) break;
  }
  std::string rest = text;
  if (colon != std::string::npos && colon > 0) {
    url.scheme = text.substr(0, colon);
    rest = text.substr(colon + 1);
  }
  // Browsers keep a blank as it is in an opaque URL ("data:text/html,<p>a
  // b</p>"), so such URLs reach the app with it. Anywhere else a blank means
  // the text is no URL: a relative reference, or a host, path or query that
  // a browser would have escaped.
  const bool opaque = !url.scheme.empty() && !rest.starts_with("//");
  if (!opaque && text.find(' ') != std::string::npos) return std::nullopt;
  const auto hash = rest.find('#');
  if (hash != std::string::npos) {
    url.fragment = rest.substr(hash + 1);
    rest.resize(hash);
  }
  if (!url.scheme.empty() && rest.starts_with("//")) {
    CurlUrl u(curl().url());
    if (!u) return std::nullopt;
    const std::string withoutFragment = url.scheme + ":" + rest;
    if (curl().urlSet(u.get(), CURLUPART_URL, withoutFragment.c_str(),
                      CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
      return std::nullopt;
    }
    url.host = part(u.get(), CURLUPART_HOST);
    if (auto port = part(u.get(), CURLUPART_PORT)) url.port = std::stoi(*port);
    url.path = part(u.get(), CURLUPART_PATH).value_or("");
    url.query = part(u.get(), CURLUPART_QUERY);
    // curl adds "/" to an empty path; keep the path as the text spells it.
    const auto authorityEnd = rest.find_first_of("/?", 2);
    if (authorityEnd == std::string::npos || rest[authorityEnd] == '?') url.path.clear();
    return url;
  }
  const auto question = rest.find('?');
  if (question != std::string::npos) {
    url.query = rest.substr(question + 1);
    rest.resize(question);
  }
  url.path = rest;
  return url;
}

bool isLoopbackName(const Url& url) {
  return url.host && (*url.host == "127.0.0.1" || *url.host == "localhost");
}

}  // namespace merbit
