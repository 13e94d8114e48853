/*
 * Decides the server's port from company.json. A missing, unreadable or unparsable file, or one
 * with no "port", means a free port found by binding to port 0. An integer from 1024 to 65535 is
 * used unless something holds it, and any other value becomes a BadPort whose message quotes it.
 */
#include "app/server/port_choice.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cmath>

#include "app/util/files.hpp"
#include "app/util/json_text.hpp"
#include "app/util/shell_error.hpp"
#include "app/util/unique_fd.hpp"

namespace merbit {
namespace {

std::optional<long long> exactInteger(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<unsigned long long>();
    // Unsigned values above LLONG_MAX are refused rather than wrapped.
    if (u > static_cast<unsigned long long>(LLONG_MAX)) return std::nullopt;
    return static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // A whole float is accepted: 8080.0 gives 8080, while 8080.5 gives none; the 1e15 bound keeps
    // the conversion exact.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) {
      return static_cast<long long>(d);
    }
  }
  return std::nullopt;
}

}  // namespace

PortChoice companyPort(const std::optional<std::string>& bytes, const std::string& home) {
  if (!bytes) return FreePort{};
  const auto json = parseJson(*bytes);
  if (!json || !json->is_object()) return FreePort{};
  const auto it = json->find("port");
  if (it == json->end()) return FreePort{};
  // For example, 80 or 70000 falls outside the range and becomes a BadPort.
  if (const auto n = exactInteger(*it); n && *n >= 1024 && *n <= 65535) {
    return FixedPort{static_cast<int>(*n)};
  }
  // Quotes the value as platformJson writes it, falling back to nlohmann's dump.
  const std::string written = platformJson(*it).value_or(it->dump());
  return BadPort{home + "/company.json names port " + written +
                 ". A port is a whole number from 1024 to 65535."};
}

int serverPort(const std::string& home) {
  const auto choice = companyPort(readFile(home + "/company.json", readCap::companyFile), home);
  if (const auto* fixed = std::get_if<FixedPort>(&choice)) {
    if (portIsHeld(fixed->port)) throw PortError::taken(fixed->port);
    return fixed->port;
  }
  if (const auto* bad = std::get_if<BadPort>(&choice)) throw PortError::bad(bad->message);
  return freePort();
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int freePort() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw ShellError("socket() failed: errno " + std::to_string(errno));
  auto address = loopback(0);
  // Binding to port 0 lets the kernel pick the port, which getsockname then reads back.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw ShellError("bind() failed: errno " + std::to_string(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw ShellError("getsockname() failed: errno " + std::to_string(errno));
  }
  return ntohs(address.sin_port);
}

bool portIsHeld(int port) {
  auto address = loopback(port);
  {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // An accepted connection means something is listening there.
    if (fd && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      return true;
    }
  }
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return false;
  // Only EADDRINUSE counts as held; any other bind failure, such as EACCES, does not.
  return errno == EADDRINUSE;
}

}  // namespace merbit
