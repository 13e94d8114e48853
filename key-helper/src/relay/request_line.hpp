#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace merbit::key {

// What the relay needs of an input line before sending it.
struct RequestLine {
  std::optional<nlohmann::json> id;  // an object's "id" member (the last one, if repeated)
};

// The line as a request: none unless it is a JSON object or array by the rules of
// parseMessage. Only the id is kept: the line's value is never built, since a line of 8 MiB of
// small values would take ten times that as one, outside the memory budget.
std::optional<RequestLine> readRequestLine(std::string_view line);

}  // namespace merbit::key
