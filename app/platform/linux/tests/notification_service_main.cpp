// The test notification service as a program, for end-to-end runs of the
// app: it owns org.freedesktop.Notifications on the session bus, appends
// each Notify call to a file as a JSON line, and reads "click <id>" lines on
// standard input to report a click ("click <id> <token>" sends the click's
// activation token first). Prints "ready" once the name is owned.
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "fake_notifications.hpp"
#include "line_commands.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: notification_service <calls file>\n");
    return 2;
  }
  const std::string file = argv[1];
  merbit::testing::FakeNotificationService service(
      [&file](const merbit::testing::FakeNotificationService::Call& call) {
        std::ofstream(file, std::ios::app) << nlohmann::json{{"replaces", call.replaces},
                                                             {"summary", call.summary},
                                                             {"body", call.body},
                                                             {"id", call.id}}
                                                  .dump()
                                           << "\n";
      });
  // The name is requested asynchronously: ready once the bus has given it.
  return merbit::testing::serveLineCommands(
      "notification_service", [&] { return service.owned(); },
      [&](const std::string& line) {
        unsigned id = 0;
        char token[256] = "";
        if (std::sscanf(line.c_str(), "click %u %255s", &id, token) >= 1) {
          service.click(id, "default", token);
        }
      });
}
