#pragma once
// The server log of one run: rotated at each start, then written by the
// server's output and by the app.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/util/unique_fd.hpp"

namespace merbit {

// Keeps a non-empty log as the previous log (replacing an older one). The
// error text when the rename failed (also sent to the system log), else none.
std::optional<std::string> keepLastLog(const std::string& logPath, const std::string& prevLogPath);

// Opens the log for this run: created 0644, truncated, in append mode so that
// the run's writers and appendLog never overwrite each other. Throws ShellError.
UniqueFd openRunLog(const std::string& logPath);

// Serialises the writes of one run's log; after close() writes are dropped.
class LogSink {
 public:
  explicit LogSink(UniqueFd handle) : handle_(std::move(handle)) {}
  void write(std::string_view bytes);
  void close();
  // The descriptor the server's standard error shares, or -1 after close().
  int fd() const;

 private:
  mutable std::mutex lock_;
  std::optional<UniqueFd> handle_;
};

}  // namespace merbit
