#pragma once
// Reading a place as a separate child process under a time limit: the same
// commands the folder picks use, so a refusal shows up as it would for them.
#include <string>
#include <vector>

#include "app/access/access_words.hpp"
#include "app/util/process_values.hpp"

namespace merbit {

struct ChildOutcome {
  AccessWord word = AccessWord::couldNotCheck;
  int refused = 0;
  double seconds = 0;  // from just before the launch to the end
};

// Runs the program with exactly HOME (the user's home of the values), USER
// and LANG=en_US.UTF-8, standard input and output on the null device, and
// judges its exit and error text. Past the limit the child is terminated,
// then killed.
ChildOutcome runChild(const ProcessValues& values, const std::string& program,
                      const std::vector<std::string>& args, double seconds = 120);

// "/bin/ls -- path" for a folder, "/usr/bin/head -c 1 -- path" for a file;
// limit 20 seconds.
AccessWord childRead(const ProcessValues& values, const std::string& path, bool folder);

}  // namespace merbit
