#include "app/recovery/app_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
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
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return LockFailed{std::strerror(errno)};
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
  heldFd.store(fd.release());
  return LockHeld{};
}

}  // namespace merbit
