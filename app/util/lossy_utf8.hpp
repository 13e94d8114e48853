#pragma once
#include <string>
#include <string_view>

namespace merbit {

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossyUtf8(std::string_view bytes);

}  // namespace merbit
