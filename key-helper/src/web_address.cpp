#include "web_address.hpp"

#include "common/curl_library.hpp"

namespace merbit::key {
namespace {

// Whether the parser holds the part (an empty user counts: "http://@host" names one).
bool hasPart(CURLU* url, CURLUPart part, std::string* value = nullptr) {
  char* raw = nullptr;
  const CURLUcode code = curl().urlGet(url, part, &raw, 0);
  const CurlText owned(raw);
  if (code != CURLUE_OK || raw == nullptr) return false;
  if (value != nullptr) *value = raw;
  return true;
}

}  // namespace

WebAddress readWebAddress(std::string_view url) {
  WebAddress address;
  // The parser drops an empty query or fragment ("?" or "#" at the end); both delimiters can
  // only ever start one of those parts, so their presence in the text decides.
  if (url.find_first_of("?#") != std::string_view::npos) return address;

  const CurlUrl parsed(curl().url());
  if (!parsed) return address;
  const std::string text(url);
  if (curl().urlSet(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return address;
  }
  std::string host;
  if (!hasPart(parsed.get(), CURLUPART_HOST, &host) || host.empty()) return address;
  if (hasPart(parsed.get(), CURLUPART_USER) || hasPart(parsed.get(), CURLUPART_PASSWORD) ||
      hasPart(parsed.get(), CURLUPART_QUERY) || hasPart(parsed.get(), CURLUPART_FRAGMENT)) {
    return address;
  }
  std::string scheme;
  if (!hasPart(parsed.get(), CURLUPART_SCHEME, &scheme)) return address;

  address.plain = true;
  address.writtenScheme = text.substr(0, scheme.size());
  // The parser keeps the brackets of an IPv6 literal; the rule compares the bare address.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  address.localHost = host == "127.0.0.1" || host == "localhost" || host == "::1";
  return address;
}

}  // namespace merbit::key
