/*
 * Computes the process values from the environment before anything else, runs a command-line mode
 * when the arguments name one, and otherwise starts the desktop module.
 */
#include <unistd.h>

#include <cstdio>

#include "app/entry/desktop_module.hpp"
#include "app/entry/modes.hpp"
#include "app/entry/process_wide_values.hpp"

int main(int argc, char** argv) {
  merbit::initProcessValues(merbit::computeValues(merbit::currentInput(environ)));
  const merbit::Args args(argv + 1, argv + argc);
  if (const auto status = merbit::runMode(args, merbit::values())) return *status;
  return merbit::runDesktopModule(argc, argv);
}
