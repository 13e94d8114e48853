#pragma once
// Setting the office home aside under a dated name so setup starts over.
#include <ctime>
#include <string>
#include <variant>

#include "app/server/shell_error.hpp"

namespace merbit {

// "Merbit-old-" + the local date and time as yyyy-MM-dd-HHmm.
std::string asideName(std::time_t moment);

// Moves the office home aside and makes a new empty one; the aside path, or
// the failure in the user's language.
std::variant<std::string, ShellError> setHomeAside(const std::string& home, std::time_t moment,
                                                   bool turkish);

}  // namespace merbit
