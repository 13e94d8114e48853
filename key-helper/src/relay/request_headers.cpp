/*
 * Builds the header lines of a connector request from the fixed content headers, the key header
 * and the optional session id and protocol version, with later values replacing earlier ones of
 * the same name.
 */
#include "request_headers.hpp"

#include <strings.h>

#include <utility>

namespace merbit::key {

std::vector<std::string> requestHeaders(const HeaderInputs& inputs) {
  std::vector<std::pair<std::string, std::string>> headers;
  // Names match without case, so a key header named "accept" replaces the Accept value in place
  // instead of adding a second Accept line.
  const auto set = [&headers](const std::string& name, const std::string& value) {
    for (auto& [existing, current] : headers) {
      if (strcasecmp(existing.c_str(), name.c_str()) == 0) {
        current = value;
        return;
      }
    }
    headers.emplace_back(name, value);
  };
  set("Content-Type", "application/json");
  set("Accept", "application/json, text/event-stream");
  set(inputs.keyHeader, inputs.keyValue);
  if (inputs.sessionId) set("Mcp-Session-Id", *inputs.sessionId);
  if (inputs.protocolVersion) set("MCP-Protocol-Version", *inputs.protocolVersion);

  std::vector<std::string> lines;
  lines.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    // libcurl drops a header written "Name:" with nothing after it; "Name;" sends it empty.
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  return lines;
}

}  // namespace merbit::key
