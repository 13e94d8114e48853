#pragma once
#include <string>

namespace merbit {

// The office records folder: the company file's absolute "records" path,
// else the office home's "office-home". Read anew on every call.
std::string recordsDir(const std::string& home);

}  // namespace merbit
