#include <unistd.h>

#include <string>
#include <vector>

#include "refusal.hpp"
#include "verbs.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    return merbit::key::runTool(arguments);
  } catch (const merbit::key::Refusal& refusal) {
    const std::string line = "merbit-key: " + refusal.message + "\n";
    [[maybe_unused]] const auto written = write(STDERR_FILENO, line.data(), line.size());
    return refusal.status;
  }
}
