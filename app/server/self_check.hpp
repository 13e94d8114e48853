#pragma once
// The headless self-check: git can commit, the office server starts,
// announces its page, answers "/api/setup" and serves an office page.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/office_server.hpp"
#include "app/util/process_values.hpp"

namespace merbit {

struct GitRun {
  int32_t status = 0;
  std::string output;  // standard output and error together, trimmed
};

// Runs "/usr/bin/env git <args>" in the folder with exactly the environment;
// throws when it cannot start. No time limit.
GitRun runGit(const std::vector<std::string>& args, const std::string& folder,
              const Environment& env);

// Makes a commit in a scratch folder (always removed) with the server's
// environment; the "ok: " line, or throws ShellError (or a file error).
std::string checkGit(const Environment& serverEnv, const ProcessValues& values);

// The node the office server runs on answers "--version" with a version
// within the seconds; gives that version, or throws ShellError naming the
// node and what is wrong with it (missing, not executable, would not start,
// crashed, hung, answered something else).
std::string checkRuntime(const std::string& node, double seconds = 10);

using PrintLine = std::function<void(std::string_view)>;

// The whole check; 0 success, 1 failure, 2 refused. The readiness wait is
// 120 s; tests shorten it.
int runCheck(const ProcessValues& values, const PrintLine& print,
             OfficeServer::PathSource pathSource, double readyTimeout = 120);
// The same under serverPath(values).
int runCheck(const ProcessValues& values, const PrintLine& print);

}  // namespace merbit
