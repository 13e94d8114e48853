#pragma once
// Small file helpers shared by the rules that read the office home.
#include <optional>
#include <string>

namespace merbit {

// The whole file, or none when it cannot be read or is larger than maxBytes.
std::optional<std::string> readFile(const std::string& path, size_t maxBytes = SIZE_MAX);

// The parent folder of a path ("/" for a path directly under the root).
std::string parentFolder(const std::string& path);

// The last component of a path.
std::string lastComponent(const std::string& path);

}  // namespace merbit
