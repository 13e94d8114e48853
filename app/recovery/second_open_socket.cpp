#include "app/recovery/second_open_socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/util/server_log.hpp"

namespace merbit {
namespace {

// FNV-1a: a stable hash, so every build of the app finds the same name.
uint64_t fnv1a(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

socklen_t addressOf(const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // Abstract namespace: a leading NUL, no file on disk to go stale.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// A request is the token's bytes, then the end of the stream.
constexpr size_t kMaxToken = 255;
// A peer that connects and then says nothing holds the listener up no
// longer than this.
constexpr timeval kReadLimit{1, 0};

// Reads the request from a peer; the raw bytes, at most one more than a
// token may have (so an over-long one is seen as such).
std::string readRequest(int fd) {
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kReadLimit, sizeof kReadLimit);
  std::string text;
  char buffer[kMaxToken + 1];
  while (text.size() <= kMaxToken) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer - text.size());
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string activationTokenOf(std::string_view text) {
  if (text.empty() || text.size() > kMaxToken) return "";
  for (const char c : text) {
    if (c < '!' || c > '~') return "";
  }
  return std::string(text);
}

std::string secondOpenSocketName(const std::string& home, unsigned uid) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(home)));
  return "net.merbit.app.show-window/" + std::to_string(uid) + "/" + hex;
}

SecondOpenSocket::~SecondOpenSocket() {
  closing_ = true;
  if (listener_) ::shutdown(listener_.get(), SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
}

void SecondOpenSocket::listen(const std::string& home,
                              std::function<void(const std::string&)> onRequest) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address;
  const socklen_t length = addressOf(secondOpenSocketName(home, ::getuid()), address);
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd.get(), 4) != 0) {
    systemLog("the second-open listener did not start: " + std::string(std::strerror(errno)));
    return;
  }
  listener_ = std::move(fd);
  thread_ = std::thread([this, onRequest = std::move(onRequest)] {
    while (!closing_) {
      UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) {
        if (closing_ || errno == EINVAL || errno == EBADF) return;
        continue;
      }
      ucred credentials{};
      socklen_t size = sizeof credentials;
      if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
          credentials.uid != ::getuid()) {
        continue;  // another user's copy has no say over this window
      }
      onRequest(activationTokenOf(readRequest(peer.get())));
    }
  });
}

bool SecondOpenSocket::post(const std::string& home, const std::string& activationToken) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address;
  const socklen_t length = addressOf(secondOpenSocketName(home, ::getuid()), address);
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    return false;
  }
  // The request counts once connected; a token that does not get through
  // only costs the desktop's help in raising the window.
  writeAll(fd.get(), activationTokenOf(activationToken));
  return true;
}

}  // namespace merbit
