#pragma once
// A parsed URL as the rules see it: scheme, host, port, path, fragment.
#include <optional>
#include <string>

namespace merbit {

struct Url {
  std::string text;    // the absolute text as given
  std::string scheme;  // empty for a relative reference
  std::optional<std::string> host;
  std::optional<int> port;  // only when the URL spells one
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Parses generic URL syntax. URLs with an authority ("scheme://…") go through
// libcurl's URL parser; opaque ones ("data:…", "mailto:…", "merbit:…") are
// split by their generic syntax. A blank is taken only in an opaque URL, as
// browsers leave it there; control characters never. None for text that is
// no URL at all.
std::optional<Url> parseUrl(const std::string& text);

// True when the host is exactly "127.0.0.1" or "localhost".
bool isLoopbackName(const Url& url);

}  // namespace merbit
