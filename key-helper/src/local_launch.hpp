#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spec.hpp"

namespace merbit::key {

inline constexpr const char* kSandboxLauncher = "/usr/bin/bwrap";

// What the process is replaced with: the program path, its arguments (the path itself first)
// and the complete environment ("NAME=value", sorted by name).
struct LaunchPlan {
  std::string path;
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

// Splits a sandbox profile into launcher arguments: one argument per line; the line feed that
// ends the text does not start another argument.
std::vector<std::string> profileArguments(std::string_view profile);

// The plan for a checked local spec, under the sandbox launcher when a profile is given.
LaunchPlan launchPlan(const Spec& spec, const std::optional<std::string>& sandbox);

// Replaces the process with the connector; throws a Refusal with status 6 when it cannot.
[[noreturn]] void execStdio(const Spec& spec, std::string_view connectorId,
                            const std::optional<std::string>& sandbox);

}  // namespace merbit::key
