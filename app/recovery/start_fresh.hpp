#pragma once
// Setting the office home aside under a dated name so setup starts over.
#include <ctime>
#include <optional>
#include <string>
#include <variant>

#include "app/util/shell_error.hpp"

namespace merbit {

// "Merbit-old-" + the local date and time as yyyy-MM-dd-HHmm; none for a
// moment whose local date has no four-digit year (or that the calendar
// conversion refuses).
std::optional<std::string> asideName(std::time_t moment);

// Seconds since 1970 as a moment asideName can name; none for values that
// are not finite or fall outside the years 1 to 9999.
std::optional<std::time_t> asideMoment(double seconds);

// A rename that never replaces its target: 0, or -1 with errno set.
using ExclusiveRename = int (*)(const char* from, const char* to);

// renameat2 with RENAME_NOREPLACE.
int renameNoReplace(const char* from, const char* to);

// The exclusive rename; where the file system does not offer one (NFS,
// CIFS and FUSE answer EINVAL), a check with lstat and then a plain rename.
int renameWithoutReplacing(const std::string& from, const std::string& to,
                           ExclusiveRename exclusive = renameNoReplace);

// Moves the office home aside and makes a new empty one; the aside path, or
// the failure in the user's language.
std::variant<std::string, ShellError> setHomeAside(const std::string& home, std::time_t moment,
                                                   bool turkish,
                                                   ExclusiveRename exclusive = renameNoReplace);

}  // namespace merbit
