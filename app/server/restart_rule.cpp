/*
 * Decides what follows an office server's exit. RestartRule keeps recent failure times and grants
 * a delay until too many fall within its window. afterExit classifies an exit, and kRaw maps each
 * outcome to and from its stored text.
 */
#include "app/server/restart_rule.hpp"

#include <algorithm>
#include <array>

#include "app/util/process_values.hpp"

namespace merbit {
namespace {
constexpr std::array<std::pair<AfterExit, std::string_view>, 4> kRaw{{
    {AfterExit::handOver, "handOver"},
    {AfterExit::updateFailed, "updateFailed"},
    {AfterExit::restart, "restart"},
    {AfterExit::stopped, "stopped"},
}};
}  // namespace

std::optional<double> RestartRule::failed(double t) {
  // Drops failures at least window seconds old, so with window 600 a failure at 100 is gone by t =
  // 700; t itself is counted after that.
  std::erase_if(failures, [&](double f) { return !(window > t - f); });
  failures.push_back(t);
  // With limit 5, the first four failures inside the window each get the wait and the fifth gives
  // up.
  if (static_cast<long long>(failures.size()) < limit) return wait;
  return std::nullopt;
}

std::string_view rawValue(AfterExit outcome) {
  for (const auto& [value, raw] : kRaw) {
    if (value == outcome) return raw;
  }
  // An empty view only for a value missing from kRaw.
  return {};
}

std::optional<AfterExit> afterExitFromRaw(std::string_view raw) {
  for (const auto& [value, text] : kRaw) {
    if (text == raw) return value;
  }
  return std::nullopt;
}

AfterExit afterExit(int32_t code, Termination reason, bool live) {
  // The two special codes count only as plain exits; a signal with the same number falls through
  // to restart or stopped by live.
  if (reason == Termination::exit && code == kRestartExitCode) return AfterExit::handOver;
  if (reason == Termination::exit && code == kUpgradeExitCode) return AfterExit::updateFailed;
  return live ? AfterExit::restart : AfterExit::stopped;
}

std::string exitWords(int32_t code, Termination reason) {
  return (reason == Termination::signal ? "signal " : "exit ") + std::to_string(code);
}

}  // namespace merbit
