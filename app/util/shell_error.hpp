#pragma once
#include <stdexcept>
#include <string>

namespace merbit {

// A failure that carries one text for the user or the log.
class ShellError : public std::runtime_error {
 public:
  explicit ShellError(const std::string& description) : std::runtime_error(description) {}
  std::string description() const { return what(); }
};

}  // namespace merbit
