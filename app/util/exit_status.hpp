#pragma once
// How a process ended: its exit code, or the signal that ended it.
#include <cstdint>

namespace merbit {

enum class Termination { exit, signal };

struct ExitStatus {
  int32_t code = 0;  // the exit status, or the signal number
  Termination reason = Termination::exit;
  bool operator==(const ExitStatus&) const = default;
};

}  // namespace merbit
