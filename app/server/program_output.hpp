#pragma once
// Runs a system program for what it prints, with a time limit.
#include <optional>
#include <string>
#include <vector>

namespace merbit {

// The user's login name, from the password database (else $USER, else "").
std::string loginName();

// Standard output of the program (decoded as UTF-8, invalid bytes replaced)
// when it exits with status 0 within the seconds; none when it cannot start,
// fails or runs out of time (it is then terminated, then killed). The program
// sees only HOME, USER and LANG; standard input and error are the null device.
std::optional<std::string> output(const std::string& program, const std::vector<std::string>& args,
                                  double seconds, const std::string& userHome);

}  // namespace merbit
