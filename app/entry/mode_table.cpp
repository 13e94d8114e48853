/*
 * Holds the table of command-line flags and runs the first mode whose flag appears anywhere in the
 * arguments. Table order, not argument order, decides which mode runs when several flags are
 * given. Each entry's kind decides what its run function gets: nothing, every argument after the
 * flag, or only the one following value. runMode wraps the dispatch so that an escaping standard
 * exception becomes a fail line and status 1.
 */
#include <algorithm>
#include <array>

#include "app/entry/modes.hpp"

namespace merbit {

std::span<const Mode> modeTable() {
  static constexpr std::array kModes{
      Mode{"--spike-menu", FlagKind::present, spikeMenuMode},
      Mode{"--access-words", FlagKind::present, accessWordsMode},
      Mode{"--pick-rules", FlagKind::present, pickRulesMode},
      Mode{"--child-read", FlagKind::index, childReadMode},
      Mode{"--volume-busy", FlagKind::value, volumeBusyMode},
      Mode{"--volume-limit", FlagKind::index, volumeLimitMode},
      Mode{"--mac-access", FlagKind::value, macAccessMode},
      Mode{"--mac-access-rows", FlagKind::present, macAccessRowsMode},
      Mode{"--disk-image", FlagKind::value, diskImageMode},
      Mode{"--stuck-volume", FlagKind::value, stuckVolumeMode},
      Mode{"--app-lock", FlagKind::present, appLockMode},
      Mode{"--where", FlagKind::index, whereMode},
      Mode{"--previous-app", FlagKind::index, previousAppMode},
      Mode{"--swap-busy", FlagKind::index, swapBusyMode},
      Mode{"--keep-last-log", FlagKind::present, keepLastLogMode},
      Mode{"--server-env", FlagKind::present, serverEnvMode},
      Mode{"--server-port", FlagKind::present, serverPortMode},
      Mode{"--restart-rule", FlagKind::index, restartRuleMode},
      Mode{"--ready-deadline", FlagKind::index, readyDeadlineMode},
      Mode{"--after-exit", FlagKind::index, afterExitMode},
      Mode{"--window-refuses", FlagKind::index, windowRefusesMode},
      Mode{"--file-click-script", FlagKind::index, fileClickScriptMode},
      Mode{"--note-page", FlagKind::index, notePageMode},
      Mode{"--start-fresh", FlagKind::index, startFreshMode},
      Mode{"--check", FlagKind::present, checkMode},
  };
  return kModes;
}

namespace {

std::optional<int> dispatchMode(const Args& args, const ProcessValues& values) {
  for (const Mode& mode : modeTable()) {
    // The flag may stand anywhere on the command line, not only first.
    const auto at = std::find(args.begin(), args.end(), mode.flag);
    if (at == args.end()) continue;
    switch (mode.kind) {
      case FlagKind::present:
        return mode.run(ModeCall{{}, args, values});
      case FlagKind::index:
        // The span runs to the end of the command line, so it may include other flags and their
        // values.
        return mode.run(ModeCall{std::span<const std::string>(at + 1, args.end()), args, values});
      case FlagKind::value:
        // A value flag given last has no value and is passed over, so a later entry may still
        // match; "--disk-image" alone finds no mode and main starts the desktop module.
        if (at + 1 == args.end()) continue;
        return mode.run(ModeCall{std::span<const std::string>(at + 1, at + 2), args, values});
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> runMode(const Args& args, const ProcessValues& values) {
  // A rule that fails in a way it does not answer for itself (memory, the
  // system) still ends with a "fail: " line and status 1, never a result.
  try {
    return dispatchMode(args, values);
  } catch (const std::exception& error) {
    printLine(std::string("fail: ") + error.what());
    return 1;
  }
}

std::optional<std::string> flagValue(const Args& args, std::string_view flag) {
  const auto at = std::find(args.begin(), args.end(), flag);
  // Empty when the flag is missing or is the last argument; only its first occurrence counts.
  if (at == args.end() || at + 1 == args.end()) return std::nullopt;
  return *(at + 1);
}

}  // namespace merbit
