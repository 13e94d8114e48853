// Modes over the access checks: the vocabulary, the child and volume probes,
// the access table and its memory.
#include <chrono>
#include <cstdio>
#include <latch>
#include <mutex>
#include <string>
#include <thread>

#include "app/access/access_queue.hpp"
#include "app/access/access_table.hpp"
#include "app/access/access_words.hpp"
#include "app/access/child_probe.hpp"
#include "app/access/limits.hpp"
#include "app/access/volume_probe.hpp"
#include "app/entry/modes.hpp"
#include "app/util/json_text.hpp"
#include "app/util/text.hpp"

namespace merbit {
namespace {

using Clock = std::chrono::steady_clock;

// Elapsed seconds with one decimal, as in "2.0" for 2.04.
std::string oneDecimal(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", seconds);
  return buf;
}

// Steady-clock seconds since start, fractional, so wall-clock changes do not skew the timings.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Stands for a read that hangs on a stalled volume.
void sleepAnHour() {
  std::this_thread::sleep_for(std::chrono::seconds(3600));
}

// Comma-joined keys in the map's iteration order; an empty map gives an empty string.
std::string joinedKeys(const TextMap& map) {
  std::string out;
  for (const auto& [key, value] : map) out += (out.empty() ? "" : ",") + key;
  return out;
}

// One line per kept view: its words' keys, the keys kept from before, and whether an after-update
// note is due.
std::string viewLine(const KeptView& view) {
  return joinedKeys(view.words) + " before " + joinedKeys(view.before) + " note " +
         (view.afterUpdate ? "due" : "no");
}

}  // namespace

// Prints the word each vocabulary rule gives for fixed sample inputs: error numbers, volume
// traits, child exit status with error text, row words, and disk model and wire names, one line
// per case.
int accessWordsMode(const ModeCall&) {
  // The label is only printed; accessWord sees the number alone.
  const std::pair<const char*, int32_t> errorNumbers[] = {
      {"0", 0}, {"EPERM", 1}, {"ENOENT", 2}, {"ENOTDIR", 20}, {"EACCES", 13}, {"EIO", 5}};
  for (const auto& [name, number] : errorNumbers) {
    printLine("errno " + std::string(name) + ": " + std::string(wordText(accessWord(number))));
  }

  struct VolumeCase {
    const char* name;
    std::optional<bool> local, inside, removable, ejectable;
  };
  // The unknown case leaves locality unset; a case for which plugInKey gives no key prints "no".
  const VolumeCase volumes[] = {{"usb-stick", true, false, true, true},
                                {"usb-ssd", true, false, false, true},
                                {"removable-only", true, false, true, false},
                                {"internal", true, true, false, false},
                                {"network", false, false, false, true},
                                {"unknown", std::nullopt, std::nullopt, true, true}};
  for (const auto& v : volumes) {
    const auto key = plugInKey(v.local, v.inside, v.removable, v.ejectable);
    printLine("volume " + std::string(v.name) + ": " + key.value_or("no"));
  }

  // Status and captured error text are judged together: status 1 comes once with refusal text and
  // once with a missing-path text.
  const std::tuple<const char*, int32_t, const char*> children[] = {
      {"child ok", 0, ""},
      {"child refused", 1,
       "find: /x/y: Operation not permitted\nfind: /z: Operation not permitted\n"},
      {"child missing", 1, "ls: /x: No such file or directory\n"},
      {"child other", 2, "ls: /x: Input/output error\n"}};
  for (const auto& [label, status, errors] : children) {
    printLine(std::string(label) + ": " +
              std::string(wordText(childErrorWord(status, errors).word)));
  }

  using W = AccessWord;
  const std::pair<const char*, std::vector<AccessWord>> rows[] = {
      {"row mixed", {W::allowed, W::couldNotCheck, W::notAllowed}},
      {"row late", {W::allowed, W::couldNotCheck}},
      {"row none", {}}};
  for (const auto& [label, words] : rows) {
    printLine(std::string(label) + ": " + std::string(wordText(rowWord(words))));
  }

  using Text = std::optional<std::string>;
  // The first model has trailing spaces, and two cases know only one of model and wire.
  const std::tuple<const char*, Text, Text> disks[] = {
      {"image", "Disk Image      ", "Virtual Interface"},
      {"image-model", "Disk Image", std::nullopt},
      {"image-wire", std::nullopt, "Virtual Interface"},
      {"usb", "SanDisk 3.2Gen1", "USB"},
      {"unknown", std::nullopt, std::nullopt}};
  for (const auto& [name, model, wire] : disks) {
    printLine("disk " + std::string(name) + ": " + (diskImageRule(model, wire) ? "image" : "no"));
  }
  return 0;
}

// Prints pickAnswer for each word against an app that reads or refuses, then pickedPlace for
// sample paths under the home "/h", then kept-view lines for stored answers across builds.
int pickRulesMode(const ModeCall&) {
  for (const auto word : {AccessWord::allowed, AccessWord::notAllowed, AccessWord::notOnThisMac,
                          AccessWord::couldNotCheck}) {
    for (const bool reads : {true, false}) {
      bool asked = false;
      // asked records whether pickAnswer called the app at all, so the lines show which words it
      // answers without asking.
      const auto answer = pickAnswer(word, [&] {
        asked = true;
        return reads;
      });
      printLine("pick " + std::string(wordKey(word)) + " app " + (reads ? "reads" : "refused") +
                ": " + std::string(pickAnswerText(answer)) + (asked ? "" : " (app not asked)"));
    }
  }

  const auto volumes = mountedVolumes();
  for (const char* path : {"/h/Documents", "/h/Documents/x/y", "/h/Desktop/a", "/h/Downloads/b",
                           "/h/DocumentsOld", "/h/code"}) {
    printLine("place " + std::string(path) + ": " + pickedPlace(path, "/h", volumes));
  }

  struct KeptCase {
    const char* name;
    AccessKept kept;
    const char* build;
    bool adHoc;
  };
  const TextMap desktop{{"desktop", "allowed"}};
  // One stored word viewed under the same build, under a new ad hoc build with and without the
  // update noted, and under a new build that is not ad hoc.
  const KeptCase cases[] = {
      {"never asked", {}, "b1", true},
      {"same build", {desktop, "b1", std::nullopt, {}}, "b1", true},
      {"ad hoc update", {desktop, "b1", std::nullopt, {}}, "b2", true},
      {"ad hoc update noted", {desktop, "b1", "b2", {}}, "b2", true},
      {"developer id update", {desktop, "b1", std::nullopt, {}}, "b2", false}};
  for (const auto& c : cases) {
    printLine("kept " + std::string(c.name) + ": " + viewLine(keptView(c.kept, c.build, c.adHoc)));
  }

  const AccessKept both{{{"desktop", "allowed"}, {"documents", "allowed"}}, "b1", {}, {}};
  // keepWord is fed its own result next, so the last line shows the state after two answers under
  // b2.
  const auto asked = keepWord(both, "documents", "not_allowed", "b2", true);
  printLine("kept asked after update: " + viewLine(keptView(asked, "b2", true)));
  const auto again = keepWord(asked, "desktop", "allowed", "b2", true);
  printLine("kept all asked again: " + viewLine(keptView(again, "b2", true)));
  return 0;
}

int childReadMode(const ModeCall& call) {
  if (call.rest.size() < 2) return usage("usage: Merbit --child-read <path> <folder|file>");
  // Any kind other than "folder" is probed as a file.
  printLine(wordText(childRead(call.values, call.rest[0], call.rest[1] == "folder")));
  return 0;
}

// Runs four checks through oneProbeAtATime and prints each word with how many probe bodies have
// begun so far; three share the "/Volumes/stuck" key, two of them with an hour-long probe, and the
// last uses another key.
int volumeBusyMode(const ModeCall& call) {
  // A value flag always gets exactly one value here, so rest[0] exists.
  const auto seconds = parseNumber(call.rest[0]);
  if (!seconds) return usage("usage: Merbit --volume-busy <seconds>");
  volumeLimit() = *seconds;

  // Shared with probe threads that outlive each check.
  struct Count {
    std::mutex lock;
    int started = 0;
  };
  // Each probe copies start, which copies this pointer, so the count lives as long as any probe
  // thread.
  auto count = std::make_shared<Count>();
  const auto start = [count] {
    std::lock_guard guard(count->lock);
    ++count->started;
  };
  const VolumeProbeWork slow = [start] {
    start();
    sleepAnHour();
    return VolumeProbe::probed(AccessWord::allowed, "both");
  };
  const VolumeProbeWork quick = [start] {
    start();
    return VolumeProbe::probed(AccessWord::allowed, "both");
  };
  const std::tuple<const char*, const char*, VolumeProbeWork> checks[] = {
      {"first", "/Volumes/stuck", slow},
      {"again", "/Volumes/stuck", slow},
      {"quick", "/Volumes/stuck", quick},
      {"other disk", "/Volumes/other", quick}};
  for (const auto& [name, key, probe] : checks) {
    const auto result = probeVolumes(AccessRow::removable, {oneProbeAtATime(key, probe)});
    // Read under the lock, as probe threads may still be counting.
    int started = 0;
    {
      std::lock_guard guard(count->lock);
      started = count->started;
    }
    printLine(std::string(name) + ": " + std::string(wordKey(result.word)) + ", probes started " +
              std::to_string(started));
  }
  return 0;
}

// Prints "returned" when withLimit gives an answer and "limit" when it gives none, with the
// seconds the caller actually waited.
int volumeLimitMode(const ModeCall& call) {
  // An index flag may have nothing after it, so rest is checked before rest[0] is read.
  const auto seconds = call.rest.empty() ? std::nullopt : parseNumber(call.rest[0]);
  if (!seconds) return usage("usage: Merbit --volume-limit <seconds>");
  const auto start = Clock::now();
  const auto answer = withLimit<AccessWord>(*seconds, [] {
    sleepAnHour();
    return AccessWord::allowed;
  });
  printLine(std::string(answer ? "returned " : "limit ") + oneDecimal(secondsSince(start)));
  return 0;
}

int macAccessMode(const ModeCall& call) {
  // "--home" overrides the user's home from the process values.
  const std::string home = flagValue(call.all, "--home").value_or(call.values.userHome);
  const auto reply = macAccessReply(
      call.rest[0], [&](AccessRow row) { return probeRow(row, home); }, call.values.logPath);
  printLine(replyText(reply));
  return 0;
}

int macAccessRowsMode(const ModeCall&) {
  printLine(platformJson(macAccessRows()).value_or("null"));
  return 0;
}

int diskImageMode(const ModeCall& call) {
  printLine(isDiskImage(call.rest[0]) ? "image" : "no");
  return 0;
}

// Posts two jobs to the access queue: a removable-row reply whose first two volume probes hang for
// an hour, and a desktop-row reply from the real probe under the given home; each prints with
// elapsed seconds, and the mode waits until both have.
int stuckVolumeMode(const ModeCall& call) {
  const auto seconds = parseNumber(call.rest[0]);
  const auto home = flagValue(call.all, "--home");
  if (!seconds || !home) return usage("usage: Merbit --stuck-volume <seconds> --home <dir>");
  volumeLimit() = *seconds;
  const auto start = Clock::now();
  const std::string logPath = call.values.logPath;
  // Shared with the queue's thread, which may still be returning from a job.
  auto done = std::make_shared<std::latch>(2);
  const auto print = [start](const std::optional<TextMap>& reply) {
    printLine(oneDecimal(secondsSince(start)) + " " + replyText(reply));
    // Flushed at once so each line reaches a reader before the other job or the mode ends.
    std::fflush(stdout);
  };
  accessQueue().async([print, logPath, done] {
    const auto stuck = [] {
      sleepAnHour();
      return VolumeProbe::probed(AccessWord::allowed, "both");
    };
    const auto probe = [stuck](AccessRow row) {
      return probeVolumes(
          row, {stuck, stuck, [] { return VolumeProbe::probed(AccessWord::allowed, "ejectable"); },
                [] { return VolumeProbe::skipped("image skipped"); }});
    };
    print(macAccessReply(std::string(rowKey(AccessRow::removable)), probe, logPath));
    done->count_down();
  });
  accessQueue().async([print, logPath, done, desktopHome = *home] {
    const auto probe = [&](AccessRow row) { return probeRow(row, desktopHome); };
    print(macAccessReply(std::string(rowKey(AccessRow::desktop)), probe, logPath));
    done->count_down();
  });
  done->wait();
  return 0;
}

}  // namespace merbit
