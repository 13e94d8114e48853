// Modes over the office server's rules: port, restart budget, readiness
// deadline, exit outcome and note pages.
#include <array>
#include <cmath>

#include "app/entry/modes.hpp"
#include "app/server/note_page.hpp"
#include "app/server/port_choice.hpp"
#include "app/server/ready_deadline.hpp"
#include "app/server/restart_rule.hpp"
#include "app/util/files.hpp"
#include "app/util/shell_error.hpp"
#include "app/util/text.hpp"

namespace merbit {

// Prints "fixed" when companyPort judges company.json in the home to hold a fixed port and "free"
// otherwise, then the port serverPort picks; port and shell errors end in a fail line and status
// 1.
int serverPortMode(const ModeCall& call) {
  const std::string& home = call.values.homeDir;
  // Only a FixedPort answer counts as fixed; the file is read under the company-file cap.
  const bool fixed = std::holds_alternative<FixedPort>(
      companyPort(readFile(home + "/company.json", readCap::companyFile), home));
  try {
    printLine((fixed ? "fixed " : "free ") + std::to_string(serverPort(home)));
    return 0;
  } catch (const PortError& error) {
    printLine("fail: " + error.description());
  } catch (const ShellError& error) {
    printLine("fail: " + error.description());
  }
  return 1;
}

// Feeds each argument as a failure time to one RestartRule, printing its wait or "stop"; a
// non-number ends with usage after the lines already printed.
int restartRuleMode(const ModeCall& call) {
  RestartRule rule;
  for (const std::string& arg : call.rest) {
    const auto time = parseNumber(arg);
    if (!time) return usage("usage: Merbit --restart-rule <seconds> ...");
    const auto wait = rule.failed(*time);
    // The wait is cut to whole seconds for printing.
    printLine(wait ? "restart " + std::to_string(static_cast<long long>(*wait)) : "stop");
  }
  return 0;
}

int readyDeadlineMode(const ModeCall& call) {
  static constexpr std::string_view kUsage =
      "usage: Merbit --ready-deadline <start> <timeout> [<upgrade line at>]";
  // Non-numbers are dropped, not rejected, so "10 x 30" reads as start 10 and timeout 30.
  std::vector<double> numbers;
  for (const std::string& arg : call.rest) {
    if (const auto n = parseNumber(arg)) numbers.push_back(*n);
  }
  if (numbers.size() != 2 && numbers.size() != 3) return usage(kUsage);
  // The third number is optional and passed on only when given.
  const double deadline = readyDeadline(
      numbers[0], numbers[1], numbers.size() == 3 ? std::optional(numbers[2]) : std::nullopt);
  // A deadline that is no whole number within the signed 64-bit range comes
  // only from arguments no caller uses; they are treated as malformed.
  if (!(deadline >= -0x1p63 && deadline < 0x1p63)) return usage(kUsage);
  // The test above is also false for NaN, so this cast only sees values within long long.
  printLine(std::to_string(static_cast<long long>(deadline)));
  return 0;
}

int afterExitMode(const ModeCall& call) {
  static constexpr std::string_view kUsage =
      "usage: Merbit --after-exit <code> <exit|signal> <live|setup>";
  if (call.rest.size() != 3) return usage(kUsage);
  // The code must parse as a 32-bit integer, and each of the other two words must be one of its
  // pair.
  const auto code = parseInt32(call.rest[0]);
  const std::string& kind = call.rest[1];
  const std::string& state = call.rest[2];
  if (!code || (kind != "exit" && kind != "signal") || (state != "live" && state != "setup")) {
    return usage(kUsage);
  }
  const auto reason = kind == "exit" ? Termination::exit : Termination::signal;
  printLine(rawValue(afterExit(*code, reason, state == "live")));
  return 0;
}

int notePageMode(const ModeCall& call) {
  using Kind = NoteText::Kind;
  static constexpr std::array<std::pair<std::string_view, Kind>, 8> kNames{{
      {"starting", Kind::starting},
      {"updating", Kind::updating},
      {"stopped", Kind::stopped},
      {"noAnswer", Kind::noAnswer},
      {"notStarted", Kind::notStarted},
      {"badPort", Kind::badPort},
      {"portTaken", Kind::portTaken},
      {"updateFailed", Kind::updateFailed},
  }};
  std::optional<NoteText> note;
  for (const auto& [name, kind] : kNames) {
    // Only rest[0] is matched; with no arguments note stays empty and usage prints.
    if (!call.rest.empty() && call.rest[0] == name) note = NoteText::of(kind);
  }
  if (!note) {
    return usage(
        "usage: Merbit --note-page "
        "starting|updating|stopped|noAnswer|notStarted|badPort|portTaken|updateFailed");
  }
  // Two kinds carry content: port taken gets a sample port, update failed a sample message with
  // markup and an ampersand.
  if (note->kind == Kind::portTaken) *note = NoteText::portTakenNote(4190);
  if (note->kind == Kind::updateFailed) {
    *note = NoteText::updateFailedNote(
        "The Merbit update did not finish: <b>/Users/a & b</b> is in the way. Your records stay "
        "where they were.");
  }
  // Every page but starting and updating offers the log link.
  const bool logLink = note->kind != Kind::starting && note->kind != Kind::updating;
  const auto& v = call.values;
  printLine(
      notePage(*note, logLink, std::nullopt, std::nullopt, noteContext(v.homeDir, v.processEnv)));
  return 0;
}

}  // namespace merbit
