#include "app/recovery/second_open_socket.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/util/server_log.hpp"

namespace merbit {
namespace {

using Clock = std::chrono::steady_clock;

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
// One peer has this long in all to send its request, however it drips it.
constexpr auto kPeerLimit = std::chrono::seconds(1);
// Peers read at once; a flood beyond them drops the oldest, which costs
// only that peer's token.
constexpr size_t kMaxPeers = 16;
// All post() may take: connecting never waits, the token fits in the
// socket's buffer, so this bounds only a listener that stops reading.
constexpr auto kPostLimit = std::chrono::seconds(1);

int millisecondsUntil(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

bool sameUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         credentials.uid == ::getuid();
}

struct Peer {
  UniqueFd fd;
  Clock::time_point until;
  std::string text;
};

// Takes what the peer has sent so far; true once it has said all it will:
// the end of its stream, a failure, or more than a token may have.
bool readSome(Peer& peer) {
  char buffer[kMaxToken + 1];
  for (;;) {
    const ssize_t n = ::recv(peer.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    if (n == 0) return true;
    peer.text.append(buffer, static_cast<size_t>(n));
    if (peer.text.size() > kMaxToken) return true;
  }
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
  if (wake_) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
}

bool SecondOpenSocket::listen(const std::string& home,
                              std::function<void(const std::string&)> onRequest) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  sockaddr_un address;
  const socklen_t length = addressOf(secondOpenSocketName(home, ::getuid()), address);
  if (!fd || !wake || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    systemLog("the second-open listener did not start: " + std::string(std::strerror(errno)));
    return false;
  }
  listener_ = std::move(fd);
  wake_ = std::move(wake);
  thread_ = std::thread([this, onRequest = std::move(onRequest)] { serve(onRequest); });
  return true;
}

// Every peer is read at once with a deadline of its own, so one that drips
// its bytes or says nothing holds up no other.
void SecondOpenSocket::serve(const std::function<void(const std::string&)>& onRequest) {
  std::vector<Peer> peers;
  std::vector<pollfd> polled;
  for (;;) {
    polled.assign({{wake_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}});
    auto next = Clock::time_point::max();
    for (const Peer& peer : peers) {
      polled.push_back({peer.fd.get(), POLLIN, 0});
      next = std::min(next, peer.until);
    }
    const int timeout = peers.empty() ? -1 : millisecondsUntil(next);
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return;
    if (polled[0].revents != 0) return;
    // Ended peers are answered first: their slots go to the new ones.
    std::vector<Peer> waiting;
    const auto now = Clock::now();
    for (size_t i = 0; i < peers.size(); ++i) {
      Peer& peer = peers[i];
      const bool said = polled[i + 2].revents != 0 && readSome(peer);
      if (said || now >= peer.until) {
        // It connected, so it asked; what it sent may be no token.
        onRequest(activationTokenOf(peer.text));
      } else {
        waiting.push_back(std::move(peer));
      }
    }
    peers = std::move(waiting);
    if (polled[1].revents == 0) continue;
    for (;;) {
      UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!peer) break;
      // Another user's program has no say over this window.
      if (!sameUser(peer.get())) continue;
      if (peers.size() == kMaxPeers) peers.erase(peers.begin());
      peers.push_back(Peer{std::move(peer), Clock::now() + kPeerLimit, {}});
    }
  }
}

bool SecondOpenSocket::post(const std::string& home, const std::string& activationToken) {
  const auto until = Clock::now() + kPostLimit;
  // Non-blocking: a listener whose queue is full refuses at once instead of
  // holding this copy, which has no main loop yet to hear a signal.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un address;
  const socklen_t length = addressOf(secondOpenSocketName(home, ::getuid()), address);
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    return false;
  }
  // Abstract names are open to every user: the token goes only to a
  // listener of this user, and another user's counts as no copy at all.
  if (!sameUser(fd.get())) {
    // Said once: a second copy asks again and again until its limit.
    if (!toldOfStranger_) {
      systemLog("the second-open address is held by another user's program; nothing is sent to it");
    }
    toldOfStranger_ = true;
    return false;
  }
  // The request counts once connected; a token that does not get through
  // only costs the desktop's help in raising the window.
  const std::string token = activationTokenOf(activationToken);
  size_t done = 0;
  while (done < token.size()) {
    pollfd writable{fd.get(), POLLOUT, 0};
    const int ready = ::poll(&writable, 1, millisecondsUntil(until));
    if (ready == 0 || (ready < 0 && errno != EINTR)) break;
    const ssize_t n =
        ::send(fd.get(), token.data() + done, token.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace merbit
