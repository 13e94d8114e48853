#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace merbit::key {

// The value of a response header line "Name: value" when its name is `name` (compared without
// case), trimmed of blanks and line ends at both ends; empty for any other line.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name);

// True for the blank line that ends a response head.
bool endsHead(std::string_view line);

// A session id as the relay may send it back: 1 to 255 visible ASCII characters (0x21 to
// 0x7E). Anything else, a CR or any other control byte above all, is not learned.
std::optional<std::string> acceptedSessionId(std::string_view value);

}  // namespace merbit::key
