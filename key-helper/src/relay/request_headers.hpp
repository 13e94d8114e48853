#pragma once

#include <optional>
#include <string>
#include <vector>

namespace merbit::key {

struct HeaderInputs {
  std::string keyHeader;  // the spec's header name
  std::string keyValue;   // "Bearer <key>" or the bare key
  std::optional<std::string> sessionId;
  std::optional<std::string> protocolVersion;
};

// The request's header lines in their fixed order ("Name: value"); a later header of the same
// name (compared without case) replaces the earlier one's value in its place.
std::vector<std::string> requestHeaders(const HeaderInputs& inputs);

}  // namespace merbit::key
