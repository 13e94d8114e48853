#pragma once
// Which port the office server listens on: the company file's fixed port, or
// one the system reports free.
#include <netinet/in.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace merbit {

struct FixedPort {
  int port;
  bool operator==(const FixedPort&) const = default;
};
struct BadPort {
  std::string message;
  bool operator==(const BadPort&) const = default;
};
struct FreePort {
  bool operator==(const FreePort&) const = default;
};
using PortChoice = std::variant<FixedPort, BadPort, FreePort>;

// The error of a port that cannot be used: a bad company file value, or a
// fixed port another program holds.
class PortError : public std::runtime_error {
 public:
  enum class Kind { bad, taken };
  static PortError bad(const std::string& message) { return PortError(Kind::bad, message, 0); }
  static PortError taken(int port) {
    return PortError(Kind::taken,
                     "Port " + std::to_string(port) +
                         " is held by another program, so the office did not start there.",
                     port);
  }
  Kind kind() const { return kind_; }
  int port() const { return port_; }
  std::string description() const { return what(); }

 private:
  PortError(Kind kind, const std::string& text, int port)
      : std::runtime_error(text), kind_(kind), port_(port) {}
  Kind kind_;
  int port_;
};

// What the company file's bytes (none when unreadable) say about the port;
// home is the office home, named in the message of a bad value.
PortChoice companyPort(const std::optional<std::string>& bytes, const std::string& home);

// The port for a new server of the office home; throws PortError or ShellError.
int serverPort(const std::string& home);

// A port the system reports free now; throws ShellError.
int freePort();

bool portIsHeld(int port);

sockaddr_in loopback(int port);

}  // namespace merbit
