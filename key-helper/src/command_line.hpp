#pragma once

#include <optional>
#include <span>
#include <string>

namespace merbit::key {

enum class Verb { store, run, has, remove };

inline constexpr std::string_view kServicePattern =
    "^app\\.merbit\\.connector(\\.test-[a-z0-9-]{1,40})?$";
inline constexpr std::string_view kAccountPattern = "^[a-z0-9][a-z0-9-]{0,63}$";

struct Command {
  Verb verb = Verb::has;
  std::string service;
  std::string account;  // the connector id
  std::optional<std::string> sandbox;
};

// Reads the arguments after the program name; throws a Refusal with status 2 when they are wrong.
Command parseCommandLine(std::span<const std::string> argv);

}  // namespace merbit::key
