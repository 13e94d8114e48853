#pragma once
// A child process started with an exact environment and chosen standard
// streams. A reaper thread per child collects its exit, so waits with a time
// limit and an exit callback work from any thread; the reaper outlives the
// object when the child does.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/util/exit_status.hpp"
#include "app/util/unique_fd.hpp"

namespace merbit {

// Where one standard stream of the child goes.
struct NullStream {};
struct PipeStream {};     // a new pipe; the parent's end is taken with take…()
struct InheritStream {};  // the app's own stream
struct FdStream {
  int fd;  // duplicated into the child; the caller keeps its descriptor
};
using StreamSpec = std::variant<NullStream, PipeStream, InheritStream, FdStream>;

struct SpawnSpec {
  std::string program;                     // an absolute path; no PATH search
  std::vector<std::string> args;           // after argv[0], which is the program path
  std::map<std::string, std::string> env;  // exactly this environment
  std::optional<std::string> workingDir;
  StreamSpec in = NullStream{};
  StreamSpec out = NullStream{};
  StreamSpec err = NullStream{};
  // The child leads a process group of its own, so it can be ended together
  // with whatever it started (signalGroup).
  bool ownGroup = false;
};

class ChildProcess {
 public:
  using ExitCallback = std::function<void(ExitStatus)>;

  // Starts the child; throws std::system_error carrying the errno of a
  // failed start (a missing program is ENOENT). onExit runs on the reaper
  // thread once the child has ended.
  static ChildProcess spawn(const SpawnSpec& spec, ExitCallback onExit = {});

  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&&) noexcept = default;
  ~ChildProcess() = default;

  pid_t pid() const;
  bool running() const;
  std::optional<ExitStatus> exitStatus() const;

  // Waits until the child ends or the seconds pass; the status, or none.
  std::optional<ExitStatus> waitFor(double seconds) const;
  ExitStatus wait() const;

  // Sends a signal while the child has not been reaped; false once it has.
  bool signal(int signal) const;
  // Sends a signal to the child's whole process group (spawned with
  // ownGroup); the group outlives the child while a member is left.
  bool signalGroup(int signal) const;

  UniqueFd takeStdin();
  UniqueFd takeStdout();
  UniqueFd takeStderr();

 private:
  struct State;
  explicit ChildProcess(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace merbit
