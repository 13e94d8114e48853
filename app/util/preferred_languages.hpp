#pragma once
#include <string>
#include <vector>

#include "app/util/process_values.hpp"

namespace merbit {

// The user's preferred languages, most preferred first: the entries of
// LANGUAGE (a colon-separated list), then the first set one of LC_ALL,
// LC_MESSAGES and LANG ("C" and "POSIX" name no language).
std::vector<std::string> preferredLanguages(const Environment& env);

// Whether the first preferred language, lower-cased, begins with "tr".
bool prefersTurkish(const Environment& env);

}  // namespace merbit
