// Modes over the install and recovery rules.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "app/entry/modes.hpp"
#include "app/recovery/app_location.hpp"
#include "app/recovery/app_lock.hpp"
#include "app/recovery/previous_version.hpp"
#include "app/recovery/start_fresh.hpp"
#include "app/server/note_page.hpp"
#include "app/util/text.hpp"
#include "app/util/user_dirs.hpp"

namespace merbit {

int spikeMenuMode(const ModeCall&) {
  // Nothing adds menu titles to this list; the mode shows it stays empty.
  printLine("none");
  return 0;
}

int appLockMode(const ModeCall& call) {
  const AppLock lock = takeAppLock(call.values.homeDir);
  if (const auto* busy = std::get_if<LockBusy>(&lock)) {
    printLine("busy " + (busy->pid ? std::to_string(*busy->pid) : std::string("none")));
    return 1;
  }
  if (const auto* failed = std::get_if<LockFailed>(&lock)) {
    printLine("failed " + failed->message);
    return 2;
  }
  printLine("held");
  std::fflush(stdout);
  // The lock lasts as long as the caller keeps standard input open.
  char buf[4096];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}

int whereMode(const ModeCall& call) {
  if (call.rest.empty()) return usage("usage: Merbit --where <app path>");
  const auto& values = call.values;
  printLine(mustMoveToApplications(call.rest[0], values.userHome,
                                   downloadsFolder(values.processEnv, values.userHome))
                ? "move"
                : "ok");
  return 0;
}

int previousAppMode(const ModeCall& call) {
  if (call.rest.empty()) return usage("usage: Merbit --previous-app <app path>");
  printLine(previousApp(call.rest[0]).value_or("none"));
  return 0;
}

int swapBusyMode(const ModeCall& call) {
  if (call.rest.empty()) return usage("usage: Merbit --swap-busy <records>");
  printLine(swapBusy(call.rest[0]) ? "busy" : "free");
  return 0;
}

int startFreshMode(const ModeCall& call) {
  std::time_t moment = std::time(nullptr);
  if (!call.rest.empty()) {
    if (const auto seconds = parseNumber(call.rest[0])) {
      // A number no calendar date can name (1e300, 1e17, inf) is a malformed
      // command line: nothing is moved under a date nobody asked for.
      const auto given = asideMoment(*seconds);
      if (!given) return usage("usage: Merbit --start-fresh [<seconds since 1970>]");
      moment = *given;
    }
  }
  const auto& v = call.values;
  // A running copy holds its lock inside the home: moving the home would take
  // the lock along, and the next launch would start a second office server
  // beside that copy's. A home that is not there has no holder and fails below.
  std::error_code error;
  if (std::filesystem::is_directory(v.homeDir, error)) {
    const AppLock lock = takeAppLock(v.homeDir);
    if (const auto* busy = std::get_if<LockBusy>(&lock)) {
      printLine("fail: busy " + (busy->pid ? std::to_string(*busy->pid) : std::string("none")));
      return 1;
    }
  }
  const auto result = setHomeAside(v.homeDir, moment, speaksTurkish(v.homeDir, v.processEnv));
  if (const auto* aside = std::get_if<std::string>(&result)) {
    printLine("moved " + *aside);
    return 0;
  }
  printLine("fail: " + std::get<ShellError>(result).description());
  return 1;
}

}  // namespace merbit
