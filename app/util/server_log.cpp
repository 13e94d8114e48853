/*
 * Writes timestamped lines to the office log file and falls back to syslog and standard error when
 * the file cannot be opened or written.
 */
#include "app/util/server_log.hpp"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "app/util/files.hpp"
#include "app/util/unique_fd.hpp"

namespace merbit {

std::string iso8601(std::time_t moment) {
  std::tm utc{};
  ::gmtime_r(&moment, &utc);
  char buf[32];
  // The format yields 20 characters, such as "1970-01-01T00:00:00Z", so 32 bytes leave room to
  // spare.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

void appendLog(const std::string& logPath, std::string_view text) {
  // openOwnFile's rules decide what may be opened; any refusal shows up as an empty descriptor.
  const OwnFile log = openOwnFile(logPath, O_WRONLY | O_CREAT | O_APPEND);
  const UniqueFd& fd = log.fd;
  if (!fd) {
    systemLog(text);
    return;
  }
  // One write, so concurrent writers never split a line.
  const std::string line = iso8601(std::time(nullptr)) + " " + std::string(text) + "\n";
  // A failed write sends the text, without the time, to the system log.
  if (::write(fd.get(), line.data(), line.size()) < 0) systemLog(text);
}

void systemLog(std::string_view text) {
  const std::string line = "Merbit: " + std::string(text);
  ::syslog(LOG_USER | LOG_NOTICE, "%s", line.c_str());
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace merbit
