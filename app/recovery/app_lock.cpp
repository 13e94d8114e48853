#include "app/recovery/app_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/util/text.hpp"
#include "app/util/unique_fd.hpp"

namespace merbit {
namespace {
std::atomic<int> heldFd{-1};
}  // namespace

int appLockFd() {
  return heldFd.load();
}

std::optional<int32_t> lockHolder(std::string_view bytes) {
  return parseInt32(trimmed(bytes));
}

AppLock takeAppLock(const std::string& home) {
  std::error_code ignored;
  std::filesystem::create_directories(home, ignored);
  const std::string path = home + "/merbit-app.lock";
  // The lock file is the app's own: a link put in its place is refused, not
  // followed (the pid would otherwise overwrite the link's target, or a
  // dangling link would create a file outside the office home), and nothing
  // is truncated before the file is known to be a plain file of its own.
  UniqueFd fd(::open(path.c_str(),
                     O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644));
  if (!fd) return LockFailed{std::strerror(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return LockFailed{std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return LockFailed{"not a regular file"};
  // A hard link would make the pid write land in some other file as well.
  if (st.st_nlink != 1) return LockFailed{"the lock file has other names (hard links)"};
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    char buf[32];
    const ssize_t n = ::pread(fd.get(), buf, sizeof buf, 0);
    if (error != EWOULDBLOCK) return LockFailed{std::strerror(error)};
    return LockBusy{lockHolder(std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0))};
  }
  const std::string text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), text.data(), text.size(), 0) < 0) {
    // The lock itself is held; a missing id only costs the second copy its log detail.
  }
  // A lock taken again (on a new office home after start fresh) replaces the
  // one held before; the old descriptor, and with it the old lock, goes.
  const int before = heldFd.exchange(fd.release());
  if (before >= 0) ::close(before);
  return LockHeld{};
}

}  // namespace merbit
