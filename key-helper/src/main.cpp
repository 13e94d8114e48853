/*
 * Runs the tool on the arguments after the program name. Each refusal becomes one "merbit-key: "
 * line on standard error, and the tool exits with that refusal's status.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include "common/curl_library.hpp"
#include "refusal.hpp"
#include "verbs.hpp"

namespace {

int refuse(const std::string& message, int status) {
  const std::string line = "merbit-key: " + message + "\n";
  // The message goes out in a single write call; a failed write is ignored, and the status is
  // still returned.
  [[maybe_unused]] const auto written = write(STDERR_FILENO, line.data(), line.size());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    return merbit::key::runTool(arguments);
  } catch (const merbit::key::Refusal& refusal) {
    return refuse(refusal.message, refusal.status);
  } catch (const merbit::CurlUnavailable& missing) {
    // A broken installation, reported like a missing library at start: status 127.
    return refuse(missing.what(), 127);
  }
}
