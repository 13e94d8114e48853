#include "app/server/program_output.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "app/util/child_process.hpp"
#include "app/util/lossy_utf8.hpp"
#include "app/util/user_account.hpp"

namespace merbit {

std::string loginName() {
  if (const auto account = currentAccount(); account && !account->name.empty()) {
    return account->name;
  }
  const char* user = std::getenv("USER");
  return user ? user : "";
}

std::optional<std::string> output(const std::string& program, const std::vector<std::string>& args,
                                  double seconds, const std::string& userHome) {
  SpawnSpec spec;
  spec.program = program;
  spec.args = args;
  spec.env = {{"HOME", userHome}, {"USER", loginName()}, {"LANG", "en_US.UTF-8"}};
  spec.out = PipeStream{};
  std::optional<ChildProcess> child;
  try {
    child = ChildProcess::spawn(spec);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The pipe is read on a thread of its own: a program that never closes
  // its output must not keep the caller past the limit.
  auto pipe = std::make_shared<UniqueFd>(child->takeStdout());
  std::packaged_task<std::string()> reading([pipe] {
    std::string bytes;
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(pipe->get(), buf, sizeof buf);
      if (n > 0) {
        bytes.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        return bytes;
      }
    }
  });
  auto done = reading.get_future();
  std::thread(std::move(reading)).detach();
  if (done.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) {
    child->signal(SIGTERM);
    child->signal(SIGKILL);
    // The reader ends once every holder of the pipe's write end has gone;
    // a grandchild that keeps it is not waited for.
    return std::nullopt;
  }
  // Output closed; a program that lingers after that is held to the same limit.
  const auto status = child->waitFor(seconds);
  if (!status) {
    child->signal(SIGKILL);
    return std::nullopt;
  }
  if (status->reason != Termination::exit || status->code != 0) return std::nullopt;
  return lossyUtf8(done.get());
}

}  // namespace merbit
