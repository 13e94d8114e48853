#pragma once
// Lines the app adds to the office's server log, and developer lines for the
// system log.
#include <ctime>
#include <string>
#include <string_view>

namespace merbit {

// "2026-12-13T04:11:00Z": ISO 8601 in UTC to the second.
std::string iso8601(std::time_t moment);

// Appends "<time> <text>\n" to the log, creating it 0644; falls back to the
// system log when the file cannot be opened.
void appendLog(const std::string& logPath, std::string_view text);

// "Merbit: <text>" to syslog and to standard error.
void systemLog(std::string_view text);

}  // namespace merbit
