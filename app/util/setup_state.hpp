#pragma once
#include <string>

namespace merbit {

// Whether the office's first-time setup finished: setup.json in the office
// home holds a text "finishedAt".
bool setupFinished(const std::string& home);

// The last lines of the office log with page passes redacted, or "(no log)".
std::string logTail(const std::string& logPath, size_t lines = 20);

// Replaces the value of every "#page=" item with "<redacted>".
std::string redactPagePasses(std::string line);

}  // namespace merbit
