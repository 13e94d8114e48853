#include <unistd.h>

#include <cstdio>

#include "app/entry/modes.hpp"
#include "app/entry/process_values.hpp"

int main(int argc, char** argv) {
  merbit::initProcessValues(merbit::computeValues(merbit::currentInput(environ)));
  const merbit::Args args(argv + 1, argv + argc);
  if (const auto status = merbit::runMode(args, merbit::values())) return *status;
  merbit::printLine(
      "Merbit: the window is not built yet; run a command-line mode such as --note-page starting.");
  return 0;
}
