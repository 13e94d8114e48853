#pragma once
// The values every part of the app reads: where the bundle and the office
// server's files are, the office home, the log paths, the server's markers
// and exit codes. They are computed once before the command line is looked
// at and never change afterwards. The program computes them first thing
// and hands them to the code that needs them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace merbit {

using Environment = std::map<std::string, std::string>;

// What the values are computed from; tests build one by hand.
struct ValuesInput {
  Environment env;
  std::string executablePath;  // the running executable, links resolved
  std::string userHome;        // the user's home folder
  std::string infoJson;        // the bundle's Contents/Info.json, empty when unreadable
};

struct ProcessValues {
  Environment processEnv;
  std::string bundle;    // the app folder ("…/Merbit.app")
  std::string contents;  // bundle + "/Contents"
  std::optional<std::string> sourceRoot;
  std::string nodePath;
  std::string appRoot;
  std::string serverDir;
  std::string uiDir;
  std::optional<std::string> testPageValue;
  std::optional<std::string> sourceLine;
  std::string gitBinDir;
  std::string uvBinDir;
  std::string ffmpegBinDir;
  std::string npmCli;
  std::string tsxLoader;  // a file URL
  bool standInBuild = false;
  std::string homeDir;
  std::string logPath;
  std::string newRecordsDir;
  std::string prevLogPath;
  std::string appVersion;
  std::string buildCommit;
  std::string countsKey;
  std::string countsBatch;
  std::string notifySwitchKey;
  std::string userHome;

  // Present and not empty in the app's own environment.
  std::optional<std::string> envValue(const std::string& name) const;
  bool sourceMode() const { return sourceRoot.has_value(); }
};

inline constexpr std::string_view kPageLineMark = "MERBIT_PAGE ";
inline constexpr int32_t kRestartExitCode = 75;
inline constexpr std::string_view kUpgradingLine = "MERBIT_UPGRADING";
inline constexpr std::string_view kUpgradeFailedMark = "MERBIT_UPGRADE_FAILED ";
inline constexpr int32_t kUpgradeExitCode = 76;
inline constexpr double kUpgradeLimit = 1800;
inline constexpr std::string_view kBasePath = "/usr/bin:/bin:/usr/sbin:/sbin";
inline constexpr std::string_view kShowWindowNote = "net.merbit.app.show-window";
inline constexpr std::string_view kAccessWordsKey = "macAccessWords";
inline constexpr std::string_view kAccessBuildKey = "macAccessBuild";
inline constexpr std::string_view kAccessNotedBuildKey = "macAccessNotedBuild";
inline constexpr std::string_view kAccessOlderWordsKey = "macAccessOlderWords";

// Pure: the values for one input.
ProcessValues computeValues(const ValuesInput& input);

// The input of this process: its environment, /proc/self/exe, the home
// folder and the bundle's information dictionary.
ValuesInput currentInput(char** environ);

}  // namespace merbit
