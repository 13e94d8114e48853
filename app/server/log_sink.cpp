/*
 * Keeps the last run's log, opens this run's log, and serialises writes to it. keepLastLog must
 * run before openRunLog truncates the file. LogSink then owns the descriptor, and every member
 * takes the same mutex, so close() cannot race a write or fd().
 */
#include "app/server/log_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/util/files.hpp"
#include "app/util/server_log.hpp"
#include "app/util/shell_error.hpp"

namespace merbit {

std::optional<std::string> keepLastLog(const std::string& logPath, const std::string& prevLogPath) {
  struct stat info {};
  // A missing or empty log is not kept, and any older previous log stays as it is.
  if (::stat(logPath.c_str(), &info) != 0 || info.st_size <= 0) return std::nullopt;
  if (std::rename(logPath.c_str(), prevLogPath.c_str()) == 0) return std::nullopt;
  // The errno text is read before systemLog runs, since that call could change errno.
  const std::string error = std::strerror(errno);
  systemLog("the last log was not kept: " + error);
  return error;
}

UniqueFd openRunLog(const std::string& logPath) {
  OwnFile log = openOwnFile(logPath, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND);
  // The run cannot go on without its log, so failure throws with the reason from openOwnFile.
  if (!log.fd) throw ShellError("Could not write the log at " + logPath + ": " + log.error);
  return std::move(log.fd);
}

void LogSink::write(std::string_view bytes) {
  std::lock_guard hold(lock_);
  if (!handle_) return;
  while (!bytes.empty()) {
    const ssize_t n = ::write(handle_->get(), bytes.data(), bytes.size());
    // An interrupted write is retried. Any other failure or a zero-byte write drops the rest of
    // the bytes silently.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A partial write keeps only the unwritten tail for the next pass.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void LogSink::close() {
  std::lock_guard hold(lock_);
  handle_.reset();
}

int LogSink::fd() const {
  std::lock_guard hold(lock_);
  return handle_ ? handle_->get() : -1;
}

}  // namespace merbit
