/*
 * Builds the program path, arguments and environment for a local connector, then replaces the
 * process with it. The connector runs either directly or under the sandbox launcher, with one
 * profile line per launcher argument.
 */
#include "local_launch.hpp"

#include <unistd.h>

#include <cerrno>
#include <map>

#include "refusal.hpp"

namespace merbit::key {
namespace {

// The pointers point into texts, so texts must stay alive and unchanged until execve; the trailing
// null ends the list.
std::vector<char*> nullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::vector<std::string> profileArguments(std::string_view profile) {
  std::vector<std::string> arguments;
  if (profile.empty()) return arguments;
  std::size_t start = 0;
  // "a\n\nb\n" gives "a", "", "b": an empty line is kept as an empty argument, and the final line
  // feed moves start to the end, which ends the loop.
  while (start < profile.size()) {
    const std::size_t end = profile.find('\n', start);
    if (end == std::string_view::npos) {
      arguments.emplace_back(profile.substr(start));
      break;
    }
    arguments.emplace_back(profile.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

LaunchPlan launchPlan(const Spec& spec, const std::optional<std::string>& sandbox) {
  std::map<std::string, std::string> environment = spec.env.value_or(decltype(environment){});
  // The key variable overwrites any entry of the same name from env; the map keeps names sorted,
  // which sets the plan's env order.
  environment[spec.keyEnv.value_or("")] = spec.key;

  LaunchPlan plan;
  if (sandbox) {
    // The launcher runs as whoever runs the tool, possibly root: without dropping every
    // capability root can leave the sandbox, so these come before any profile line.
    plan.path = kSandboxLauncher;
    plan.argv = {kSandboxLauncher, "--die-with-parent", "--new-session", "--cap-drop", "ALL"};
    for (auto& argument : profileArguments(*sandbox)) plan.argv.push_back(std::move(argument));
  } else {
    plan.path = spec.command.value_or("");
  }
  // With a sandbox, the connector's command follows the launcher and profile arguments as the
  // program bwrap starts; without one, the command is its own argv[0].
  plan.argv.push_back(spec.command.value_or(""));
  if (spec.args) plan.argv.insert(plan.argv.end(), spec.args->begin(), spec.args->end());

  for (const auto& [name, value] : environment) plan.env.push_back(name + "=" + value);
  return plan;
}

void execStdio(const Spec& spec, std::string_view connectorId,
               const std::optional<std::string>& sandbox) {
  LaunchPlan plan = launchPlan(spec, sandbox);
  const std::string id(connectorId);
  // Starts the connector in the root folder rather than the tool's working folder.
  if (chdir("/") != 0) throw Refusal{kStartFailed, "could not start " + id + " (no folder)"};
  auto argv = nullTerminated(plan.argv);
  auto envp = nullTerminated(plan.env);
  execve(plan.path.c_str(), argv.data(), envp.data());
  // execve returns only on failure; errno is saved before the message is built, because building
  // it could change errno.
  const int error = errno;
  throw Refusal{kStartFailed, "could not start " + id + " (errno " + std::to_string(error) + ")"};
}

}  // namespace merbit::key
