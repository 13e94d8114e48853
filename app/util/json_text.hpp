#pragma once
// JSON text written the way the desktop platform's own JSON writer writes it:
// compact, keys sorted, "/" escaped as "\/", integral numbers without a
// fraction. Pages and peers compare these bytes, so they are fixed here.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace merbit {

// None when a string in the value is not valid UTF-8, or when the value
// nests deeper than kMaxJsonNesting (the writer recurses).
std::optional<std::string> platformJson(const nlohmann::json& value);

// Parses JSON text; none for anything that is not JSON or nests deeper than
// kMaxJsonNesting, so a hostile file takes the same road as a malformed one.
std::optional<nlohmann::json> parseJson(std::string_view text);

}  // namespace merbit
