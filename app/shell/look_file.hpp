#pragma once
// Look files: a JSON text the office page hands over, saved where the user
// chooses under the look file extension.
#include <cstddef>
#include <string>

namespace merbit {

inline constexpr size_t kLookLimit = 4'194'304;
inline constexpr std::string_view kLookExtension = ".merbit-look.json";

// The last component of the name when it ends in the look extension,
// otherwise "office-look.merbit-look.json".
std::string suggestedLookName(const std::string& name);

}  // namespace merbit
