#include "app/recovery/second_open_socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/server/server_log.hpp"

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

}  // namespace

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

void SecondOpenSocket::listen(const std::string& home, std::function<void()> onRequest) {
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
      onRequest();
    }
  });
}

void SecondOpenSocket::post(const std::string& home) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address;
  const socklen_t length = addressOf(secondOpenSocketName(home, ::getuid()), address);
  if (fd) ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length);
}

}  // namespace merbit
