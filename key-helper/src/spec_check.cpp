/*
 * Checks a decoded Spec against the rules for its kind. checked tests the version and the key,
 * then hands "stdio" specs to checkedLocal and "http" specs to checkedWeb; each returns the
 * message of the first rule broken, or nothing.
 */
#include "spec.hpp"
#include "text_rules.hpp"
#include "web_address.hpp"

namespace merbit::key {
namespace {

std::optional<std::string> checkedLocal(const Spec& spec) {
  const std::string noCommand = "a local connector needs an absolute command and a variable name";
  // The command must be an absolute path no longer than kMaxCommand; a missing command and a
  // missing or badly named keyEnv give the same message.
  if (!spec.command || !spec.command->starts_with('/') || spec.command->size() > kMaxCommand) {
    return noCommand;
  }
  if (!spec.keyEnv || !matches(*spec.keyEnv, kEnvNamePattern)) return noCommand;

  const std::string badArgs = "too many, too long or unprintable arguments";
  if (spec.args) {
    if (spec.args->size() > kMaxArgs) return badArgs;
    for (const auto& arg : *spec.args) {
      if (arg.size() > kMaxArg || hasControl(arg)) return badArgs;
    }
  }
  // The control check on the command comes after the argument checks, so a command with a control
  // character reports the arguments' message.
  if (hasControl(*spec.command)) return badArgs;

  if (spec.env) {
    if (spec.env->size() > kMaxEnv) return "bad environment";
    for (const auto& [name, value] : *spec.env) {
      // Environment values may hold control characters but not NUL; names follow the same pattern
      // as keyEnv.
      if (!matches(name, kEnvNamePattern) || hasNul(value)) return "bad environment";
    }
  }
  if (spec.url || spec.header) return "a local connector has no address";
  return std::nullopt;
}

std::optional<std::string> checkedWeb(const Spec& spec) {
  const std::string notPlain = "the address is not a plain web address";
  if (!spec.url || spec.url->size() > kMaxUrl || hasControl(*spec.url)) return notPlain;
  const WebAddress address = readWebAddress(*spec.url);
  if (!address.plain) return notPlain;
  const bool secure = address.writtenScheme == "https";
  // Plain http passes only for a host that readWebAddress marks local, so http to any other host
  // fails with the https message.
  const bool localPlain = address.writtenScheme == "http" && address.localHost;
  if (!secure && !localPlain) return "the address must start with https://";

  if (!spec.header || !matches(*spec.header, kHeaderNamePattern)) return "bad header name";
  if (!spec.scheme || (*spec.scheme != "bearer" && *spec.scheme != "plain")) {
    return "bad key scheme";
  }
  // Each kind refuses the other kind's members, so a spec cannot carry both.
  if (spec.command || spec.args || spec.env || spec.keyEnv) return "a web connector has no command";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> checked(const Spec& spec) {
  if (spec.v != 1) return "unknown spec version";
  if (spec.key.empty() || spec.key.size() > kMaxKey) return "the key is empty or too long";
  if (hasLineBreakOrNul(spec.key)) return "the key holds a line break";
  if (spec.kind == "stdio") return checkedLocal(spec);
  if (spec.kind == "http") return checkedWeb(spec);
  return "unknown kind";
}

}  // namespace merbit::key
