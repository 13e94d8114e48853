/*
 * Writes whole lines to standard output; usage prints its line and returns status 2.
 */
#include <cstdio>

#include "app/entry/modes.hpp"

namespace merbit {

void printLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

int usage(std::string_view line) {
  printLine(line);
  return 2;
}

}  // namespace merbit
