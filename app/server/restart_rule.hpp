#pragma once
// What happens after the office server ends: the restart budget, the
// outcome of an exit, and the words that name an exit in the log.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/util/exit_status.hpp"

namespace merbit {

struct RestartRule {
  double wait = 10;
  double window = 600;
  int limit = 5;
  std::vector<double> failures;

  // Records a failure at time t (seconds on a monotonic clock); the delay
  // before the next start, or none to give up.
  std::optional<double> failed(double t);
  void reset() { failures.clear(); }
};

enum class AfterExit { handOver, updateFailed, restart, stopped };

std::string_view rawValue(AfterExit outcome);
std::optional<AfterExit> afterExitFromRaw(std::string_view raw);

AfterExit afterExit(int32_t code, Termination reason, bool live);

std::string exitWords(int32_t code, Termination reason);

}  // namespace merbit
