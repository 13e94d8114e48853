// The test StatusNotifierWatcher as a program, for end-to-end runs of the
// app: it owns org.kde.StatusNotifierWatcher on the session bus, with a host
// ("host") or without one ("no-host"), appends each item that registers to
// a file as a line, and reads "host on" / "host off" lines on standard input
// to let a panel come or go. Prints "ready" once the name is owned; ends
// when standard input closes.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "fake_status_watcher.hpp"
#include "line_commands.hpp"

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "host") != 0 && std::strcmp(argv[2], "no-host") != 0)) {
    std::fprintf(stderr, "usage: status_watcher <items file> host|no-host\n");
    return 2;
  }
  const std::string file = argv[1];
  merbit::testing::FakeStatusWatcher watcher(
      std::strcmp(argv[2], "host") == 0,
      [&file](const std::string& item) { std::ofstream(file, std::ios::app) << item << "\n"; });
  return merbit::testing::serveLineCommands(
      "status_watcher", [&] { return watcher.owned(); },
      [&](const std::string& line) {
        if (line == "host on") watcher.setHost(true);
        if (line == "host off") watcher.setHost(false);
      });
}
