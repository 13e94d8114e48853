#pragma once
// Runs a built program for a test: arguments, an exact environment, an
// optional standard input; collects standard output and the exit status.
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace merbit::testing {

struct ProgramResult {
  std::string out;
  int status = -1;  // exit status, or 128 + signal
};

using TestEnv = std::map<std::string, std::string>;

// The environment a test program starts from: PATH, HOME and the sanitizer
// settings of this process, nothing else.
TestEnv baseEnv();

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const TestEnv& env, const std::optional<std::string>& input = {});

// A program left running with its standard input open until finish().
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& args,
                 const TestEnv& env);
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram();

  pid_t pid() const { return pid_; }
  // Reads standard output up to and including the next line feed.
  std::string readLine();
  // Closes standard input and waits for the exit.
  ProgramResult finish();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

// The first executable of that name on this process's PATH.
std::string programOnPath(const std::string& name);

// The path of a program built beside the test (set by CMake).
std::string builtProgram(const char* variable);

}  // namespace merbit::testing
