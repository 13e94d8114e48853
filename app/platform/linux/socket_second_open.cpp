/*
 * Listens on an abstract Unix socket named from a SHA-256 of the office home and calls the stored
 * callback for each same-user peer that sends the fixed request line. post is the client side: it
 * connects and sends that line once. The GLib watch drives onReady until the destructor removes
 * it.
 */
#include "app/platform/linux/socket_second_open.hpp"

#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "app/platform/linux/gobject_ptr.hpp"
#include "app/server/server_log.hpp"

namespace merbit {
namespace {

constexpr std::string_view kRequest = "show-window\n";

// sun_path[0] stays NUL from the memset, which marks the name as abstract. The returned length
// counts only the bytes used, because an abstract name is not NUL-terminated and any trailing
// zeros would become part of it.
socklen_t abstractAddress(const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

}  // namespace

std::string secondOpenName(const std::string& home) {
  GCharPtr digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, home.c_str(),
                                                static_cast<gssize>(home.size())));
  // Keeps the first 32 of the digest's 64 hex characters.
  return "net.merbit.app.show-window." + std::string(digest.get()).substr(0, 32);
}

SocketSecondOpen::~SocketSecondOpen() {
  if (watch_) g_source_remove(watch_);
}

void SocketSecondOpen::listen(const std::string& home, std::function<void()> onRequest) {
  // A second call while watching is ignored, so the first callback stays.
  if (watch_) return;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return systemLog(std::string("second-open socket failed: ") + strerror(errno));
  sockaddr_un address{};
  const socklen_t length = abstractAddress(secondOpenName(home), address);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd.get(), 8) != 0) {
    return systemLog(std::string("second-open socket not listening: ") + strerror(errno));
  }
  socket_ = std::move(fd);
  onRequest_ = std::move(onRequest);
  watch_ = g_unix_fd_add(socket_.get(), G_IO_IN, onReady, this);
}

gboolean SocketSecondOpen::onReady(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<SocketSecondOpen*>(data);
  // Drains every queued connection on each wakeup. Because the listener is nonblocking, accept4
  // fails once the queue is empty, and that ends the loop.
  for (;;) {
    UniqueFd peer(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) break;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // SO_PEERCRED reports the connecting process's uid, so connections from other users are
    // dropped.
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        credentials.uid != ::getuid()) {
      continue;
    }
    // The request is a fixed line; wait briefly for it so a stray
    // connection without it changes nothing.
    pollfd wait{peer.get(), POLLIN, 0};
    char buffer[32] = {};
    // Waits up to 500 ms for each silent peer, inside the main loop.
    if (::poll(&wait, 1, 500) != 1) continue;
    const ssize_t got = ::recv(peer.get(), buffer, sizeof buffer, 0);
    // A single recv must return exactly the request line; a split or longer message is ignored.
    if (got != static_cast<ssize_t>(kRequest.size()) ||
        std::string_view(buffer, static_cast<size_t>(got)) != kRequest) {
      continue;
    }
    if (self->onRequest_) self->onRequest_();
  }
  return G_SOURCE_CONTINUE;
}

void SocketSecondOpen::post(const std::string& home) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return;
  sockaddr_un address{};
  const socklen_t length = abstractAddress(secondOpenName(home), address);
  // If no copy is listening, connect fails and post does nothing. MSG_NOSIGNAL keeps a closed peer
  // from raising SIGPIPE.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return;
  ::send(fd.get(), kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
}

}  // namespace merbit
