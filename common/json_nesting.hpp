#pragma once
// One nesting limit for every JSON document Merbit and merbit-key read or write.
// nlohmann's parser is iterative but its writer and destructor recurse, so a
// document deeper than this is treated as not JSON before it is ever parsed.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace merbit {

inline constexpr int kMaxJsonNesting = 512;

// True when no array or object in the text opens deeper than the limit.
// Brackets inside strings do not count. The text need not be valid JSON.
bool jsonNestingWithin(std::string_view text, int limit = kMaxJsonNesting);

// The JSON value of the text; none for anything that is not JSON, holds a NUL
// byte or nests deeper than kMaxJsonNesting.
std::optional<nlohmann::json> parseBoundedJson(std::string_view text);

}  // namespace merbit
