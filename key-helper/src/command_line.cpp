/*
 * Turns the arguments into a Command. The first word picks the verb, the rest must be "--name
 * value" pairs, and the set of names must match what the verb takes exactly.
 */
#include "command_line.hpp"

#include <map>

#include "refusal.hpp"
#include "text_rules.hpp"

namespace merbit::key {
namespace {

std::optional<Verb> verbNamed(const std::string& word) {
  if (word == "store") return Verb::store;
  if (word == "run") return Verb::run;
  if (word == "has") return Verb::has;
  if (word == "delete") return Verb::remove;
  return std::nullopt;
}

}  // namespace

Command parseCommandLine(std::span<const std::string> argv) {
  const std::optional<Verb> verb = argv.empty() ? std::nullopt : verbNamed(argv.front());
  if (!verb) {
    throw Refusal{kBadCommandLine, "use store, run, has or delete with --service and --account"};
  }

  // Values are taken as they are, so a value may itself begin with "--".
  std::map<std::string, std::string> opts;
  for (std::size_t i = 1; i < argv.size(); i += 2) {
    const std::string& name = argv[i];
    // A name without "--", a name with no value after it, or a repeated name is refused.
    if (!name.starts_with("--") || i + 1 >= argv.size() || opts.contains(name)) {
      throw Refusal{kBadCommandLine, "bad arguments"};
    }
    opts.emplace(name, argv[i + 1]);
  }

  Command command;
  command.verb = *verb;
  if (*verb == Verb::run) {
    if (const auto it = opts.find("--sandbox"); it != opts.end()) command.sandbox = it->second;
  }
  // Only run reads --sandbox. With any other verb, a given --sandbox leaves opts holding 3 names
  // against an expected 2, and the line is refused. "run --service app.merbit.connector --account
  // gh --sandbox p" gives 3 of 3.
  const std::size_t expected = command.sandbox ? 3 : 2;
  const auto service = opts.find("--service");
  const auto account = opts.find("--account");
  if (opts.size() != expected || service == opts.end() || account == opts.end() ||
      !matches(service->second, kServicePattern) || !matches(account->second, kAccountPattern)) {
    throw Refusal{kBadCommandLine,
                  "needs --service app.merbit.connector and --account <connector id>"};
  }
  command.service = service->second;
  command.account = account->second;
  return command;
}

}  // namespace merbit::key
