#pragma once
// The command-line modes: each runs one rule without a window, prints its
// lines on standard output and gives the exit status.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/util/process_values.hpp"

namespace merbit {

using Args = std::vector<std::string>;

// Prints whole lines on standard output.
void printLine(std::string_view line);

// Prints a mode's usage line; the status of a malformed command line.
int usage(std::string_view line);

// The argument after the first one equal to the flag, if any.
std::optional<std::string> flagValue(const Args& args, std::string_view flag);

// What a recognised mode is given: for an "index" mode the arguments after
// its flag, for a "value" mode the one value, for a "present" mode nothing;
// and the whole command line for further lookups.
struct ModeCall {
  std::span<const std::string> rest;
  const Args& all;
  const ProcessValues& values;
};

using ModeRun = int (*)(const ModeCall&);

enum class FlagKind { present, index, value };

struct Mode {
  std::string_view flag;
  FlagKind kind;
  ModeRun run;
};

// The modes in the order they are recognised.
std::span<const Mode> modeTable();

// Runs the first recognised mode; none when the command line names no mode.
std::optional<int> runMode(const Args& args, const ProcessValues& values);

// Each mode, named after its flag.
int spikeMenuMode(const ModeCall&);
int accessWordsMode(const ModeCall&);
int pickRulesMode(const ModeCall&);
int childReadMode(const ModeCall&);
int volumeBusyMode(const ModeCall&);
int volumeLimitMode(const ModeCall&);
int macAccessMode(const ModeCall&);
int macAccessRowsMode(const ModeCall&);
int diskImageMode(const ModeCall&);
int stuckVolumeMode(const ModeCall&);
int appLockMode(const ModeCall&);
int whereMode(const ModeCall&);
int previousAppMode(const ModeCall&);
int swapBusyMode(const ModeCall&);
int serverPortMode(const ModeCall&);
int restartRuleMode(const ModeCall&);
int readyDeadlineMode(const ModeCall&);
int afterExitMode(const ModeCall&);
int windowRefusesMode(const ModeCall&);
int fileClickScriptMode(const ModeCall&);
int notePageMode(const ModeCall&);
int startFreshMode(const ModeCall&);
int keepLastLogMode(const ModeCall&);
int serverEnvMode(const ModeCall&);
int checkMode(const ModeCall&);

}  // namespace merbit
