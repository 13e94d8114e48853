#pragma once

#include <span>
#include <string>

namespace merbit::key {

// Runs the tool for the arguments after the program name and returns its exit status. Success
// lines go to standard output; refusals are thrown as Refusal for the entry to report.
int runTool(std::span<const std::string> argv);

}  // namespace merbit::key
