#pragma once
// One copy of the app per office home: an exclusive lock on a file there.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace merbit {

struct LockBusy {
  std::optional<int32_t> pid;  // the holder's id as the file states it
};
struct LockFailed {
  std::string message;
};
struct LockHeld {};
using AppLock = std::variant<LockBusy, LockFailed, LockHeld>;

// Takes the lock in <home>/merbit-app.lock; on success the descriptor stays
// open for the life of the process (see appLockFd). The file must be a plain
// file with one name; a link in its place is refused, never followed. Taken
// again on another home, the new lock replaces the one held before.
AppLock takeAppLock(const std::string& home);

// The descriptor of the held lock file, or -1.
int appLockFd();

// The holder's id from the first bytes of a lock file, as the file states it.
std::optional<int32_t> lockHolder(std::string_view bytes);

}  // namespace merbit
