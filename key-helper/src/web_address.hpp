#pragma once

#include <string>
#include <string_view>

namespace merbit::key {

// What validation needs to know about a web connector's address, split by libcurl's URL parser.
struct WebAddress {
  bool plain = false;         // parses, has a host, and has no user, password, query or fragment
  std::string writtenScheme;  // the scheme exactly as written (the parser lower-cases its copy)
  bool localHost = false;     // the host is "127.0.0.1", "localhost" or "::1"
};

WebAddress readWebAddress(std::string_view url);

}  // namespace merbit::key
