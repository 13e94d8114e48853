#pragma once

#include <string_view>

namespace merbit::key {

// True when a regular-expression search of `pattern` finds a match in `text`. The tool's
// patterns are all anchored, so the whole text must match; "$" matches only at the very end.
bool matches(std::string_view text, std::string_view pattern);

// True when the UTF-8 text holds a scalar below U+0020, from U+007F to U+009F, or U+2028/U+2029.
bool hasControl(std::string_view text);

// True when the UTF-8 text holds NUL or a line-breaking scalar (U+000A to U+000D, U+0085,
// U+2028, U+2029).
bool hasLineBreakOrNul(std::string_view text);

// True when the text holds a NUL byte.
bool hasNul(std::string_view text);

}  // namespace merbit::key
