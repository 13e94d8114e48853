/*
 * Stands in for another user's process holding an abstract socket name, for tests run as root. A
 * forked child drops to nobody, binds and listens, then reports through a pipe: one 'R' byte once
 * it listens, then for each peer a native-order 32-bit count followed by that many bytes. The
 * parent waits up to 120 seconds for the 'R' before it sets started_. nextRequest then reads one
 * record per call, and the destructor kills and reaps the child.
 */
#include "testing/cpp/foreign_listener.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>

namespace merbit::testing {
namespace {

constexpr uid_t kNobody = 65534;

// Whole records through the pipe; false when the other side is gone.
bool writeAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  // A write may take only part of the data, so this loops; a result of zero or less ends it.
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The child: only system calls, as it runs after a fork of a process that
// may have threads. Reports 'R' once listening, then per peer its byte
// count and bytes.
[[noreturn]] void serve(int report, const sockaddr_un& address, socklen_t length) {
  // Groups go first, then the group id, then the user id, because once the user id is dropped the
  // process can no longer change the other two. Each failing step exits with its own code.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
      ::setresuid(kNobody, kNobody, kNobody) != 0) {
    ::_exit(2);
  }
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 16) != 0) {
    ::_exit(3);
  }
  if (!writeAll(report, "R", 1)) ::_exit(4);
  for (;;) {
    const int peer = ::accept(listener, nullptr, nullptr);
    if (peer < 0) continue;
    // At most 4096 bytes are kept per peer: reading stops at end of stream, on an error or when
    // the buffer is full, so a longer request is cut to its first 4096 bytes.
    char received[4096];
    uint32_t size = 0;
    for (;;) {
      const ssize_t n = ::read(peer, received + size, sizeof received - size);
      if (n <= 0) break;
      size += static_cast<uint32_t>(n);
      if (size == sizeof received) break;
    }
    ::close(peer);
    // Once the parent has closed its read end these writes fail and the child ends.
    if (!writeAll(report, &size, sizeof size) || !writeAll(report, received, size)) ::_exit(0);
  }
}

// Reads exactly size bytes before the deadline.
bool readAll(int fd, void* data, size_t size, std::chrono::steady_clock::time_point until) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    pollfd readable{fd, POLLIN, 0};
    // Each wait is bounded by the time that remains, so a deadline that has already passed fails
    // without polling.
    if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t n = ::read(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ForeignListener::ForeignListener(const std::string& abstractName) {
  // Only root can switch the child to another user; otherwise started_ stays false and child_
  // stays -1.
  if (::geteuid() != 0) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The leading zero byte that makes the name abstract takes one place in sun_path.
  if (abstractName.size() + 1 > sizeof address.sun_path) return;
  std::memcpy(address.sun_path + 1, abstractName.data(), abstractName.size());
  // The length counts the name exactly, with no terminator, because abstract names are matched by
  // their length as well as their bytes.
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size());
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
  UniqueFd readEnd(pipeEnds[0]);
  UniqueFd writeEnd(pipeEnds[1]);
  child_ = ::fork();
  if (child_ == 0) serve(writeEnd.get(), address, length);
  if (child_ < 0) return;
  // With the parent's copy of the write end closed, a dead child leaves the pipe without a writer,
  // and reads end at once instead of at the deadline.
  writeEnd.reset();
  reports_ = std::move(readEnd);
  char ready = 0;
  started_ = readAll(reports_.get(), &ready, 1,
                     std::chrono::steady_clock::now() + std::chrono::seconds(120)) &&
             ready == 'R';
}

ForeignListener::~ForeignListener() {
  // There is no child to stop when the process was not root or the fork failed.
  if (child_ <= 0) return;
  ::kill(child_, SIGKILL);
  ::waitpid(child_, nullptr, 0);
}

std::optional<std::string> ForeignListener::nextRequest(double seconds) {
  if (!started_) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
  uint32_t size = 0;
  // The count and the bytes share one deadline.
  if (!readAll(reports_.get(), &size, sizeof size, until)) return std::nullopt;
  std::string text(size, '\0');
  if (!readAll(reports_.get(), text.data(), size, until)) return std::nullopt;
  return text;
}

}  // namespace merbit::testing
