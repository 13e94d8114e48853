#include "app/util/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace merbit {

struct ChildProcess::State {
  pid_t pid = -1;
  mutable std::mutex lock;
  mutable std::condition_variable ended;
  std::optional<ExitStatus> status;
  bool ownGroup = false;
  UniqueFd in, out, err;
};

namespace {

ExitStatus decode(int raw) {
  if (WIFSIGNALED(raw)) return ExitStatus{WTERMSIG(raw), Termination::signal};
  return ExitStatus{WEXITSTATUS(raw), Termination::exit};
}

// Sets up one stream: the child's side goes into the file actions, the
// parent's end of a pipe is returned.
UniqueFd arrange(const StreamSpec& spec, int target, bool childReads,
                 posix_spawn_file_actions_t& actions, std::vector<UniqueFd>& childEnds) {
  if (std::holds_alternative<NullStream>(spec)) {
    posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                     childReads ? O_RDONLY : O_WRONLY, 0);
  } else if (const auto* given = std::get_if<FdStream>(&spec)) {
    posix_spawn_file_actions_adddup2(&actions, given->fd, target);
  } else if (std::holds_alternative<PipeStream>(spec)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    UniqueFd& childEnd = childReads ? readEnd : writeEnd;
    posix_spawn_file_actions_adddup2(&actions, childEnd.get(), target);
    childEnds.push_back(std::move(childEnd));
    return childReads ? std::move(writeEnd) : std::move(readEnd);
  }
  return UniqueFd();
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

ChildProcess ChildProcess::spawn(const SpawnSpec& spec, ExitCallback onExit) {
  auto state = std::make_shared<State>();
  state->ownGroup = spec.ownGroup;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  struct ActionsGuard {
    posix_spawn_file_actions_t* a;
    ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
  } guard{&actions};

  std::vector<UniqueFd> childEnds;  // closed in the parent once the child has them
  state->in = arrange(spec.in, 0, true, actions, childEnds);
  state->out = arrange(spec.out, 1, false, actions, childEnds);
  state->err = arrange(spec.err, 2, false, actions, childEnds);
  if (spec.workingDir) posix_spawn_file_actions_addchdir_np(&actions, spec.workingDir->c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with default signal handling and no blocked signals,
  // whatever the app has set up for itself.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  int flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (spec.ownGroup) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, static_cast<short>(flags));

  std::vector<std::string> argv{spec.program};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> envp;
  for (const auto& [name, value] : spec.env) envp.push_back(name + "=" + value);
  auto argvPtrs = pointers(argv);
  auto envPtrs = pointers(envp);
  const int rc = ::posix_spawn(&state->pid, spec.program.c_str(), &actions, &attributes,
                               argvPtrs.data(), envPtrs.data());
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + spec.program);

  std::thread([state, onExit = std::move(onExit)] {
    // Wait without reaping first: until the status is recorded under the
    // lock the pid still names this child, so signal() cannot hit a reused pid.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    int raw = 0;
    ExitStatus status;
    {
      std::lock_guard hold(state->lock);
      while (::waitpid(state->pid, &raw, 0) < 0 && errno == EINTR) {
      }
      status = decode(raw);
      state->status = status;
    }
    state->ended.notify_all();
    if (onExit) onExit(status);
  }).detach();
  return ChildProcess(std::move(state));
}

pid_t ChildProcess::pid() const {
  return state_->pid;
}

bool ChildProcess::running() const {
  return !exitStatus();
}

std::optional<ExitStatus> ChildProcess::exitStatus() const {
  std::lock_guard hold(state_->lock);
  return state_->status;
}

std::optional<ExitStatus> ChildProcess::waitFor(double seconds) const {
  std::unique_lock hold(state_->lock);
  state_->ended.wait_for(hold, std::chrono::duration<double>(seconds),
                         [&] { return state_->status.has_value(); });
  return state_->status;
}

ExitStatus ChildProcess::wait() const {
  std::unique_lock hold(state_->lock);
  state_->ended.wait(hold, [&] { return state_->status.has_value(); });
  return *state_->status;
}

bool ChildProcess::signal(int signal) const {
  std::lock_guard hold(state_->lock);
  if (state_->status) return false;
  return ::kill(state_->pid, signal) == 0;
}

bool ChildProcess::signalGroup(int signal) const {
  std::lock_guard hold(state_->lock);
  if (!state_->ownGroup) return false;
  // While the child is unreaped its pid names the group; after that the group
  // id stays reserved for as long as any member lives, so the id cannot name
  // a stranger's group while there is someone to signal.
  return ::kill(-state_->pid, signal) == 0;
}

UniqueFd ChildProcess::takeStdin() {
  return std::move(state_->in);
}
UniqueFd ChildProcess::takeStdout() {
  return std::move(state_->out);
}
UniqueFd ChildProcess::takeStderr() {
  return std::move(state_->err);
}

}  // namespace merbit
