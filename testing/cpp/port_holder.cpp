/*
 * Finds and occupies loopback TCP ports. freePortForTest binds port 0 so the kernel picks a free
 * port, reads it back with getsockname and returns it. PortHolder binds and listens on a chosen
 * port while fd_ holds the socket, so code under test finds that port taken, and it throws when it
 * cannot.
 */
#include "testing/cpp/port_holder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>

#include "app/server/port_choice.hpp"

namespace merbit::testing {
int freePortForTest() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no free port");
  }
  return ntohs(address.sin_port);
}

PortHolder::PortHolder(int port)
    : port_(port), fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  auto address = loopback(port);
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_.get(), 4) != 0) {
    throw std::runtime_error("cannot hold port " + std::to_string(port));
  }
}

}  // namespace merbit::testing
