// The test notification service as a program, for end-to-end runs of the
// app: it owns org.freedesktop.Notifications on the session bus, appends
// each Notify call to a file as a JSON line, and reads "click <id>" lines on
// standard input to report a click ("click <id> <token>" sends the click's
// activation token first). Prints "ready" once the name is owned.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "fake_notifications.hpp"

namespace {

struct Context {
  merbit::testing::FakeNotificationService* service;
  GMainLoop* loop;
  GDataInputStream* lines;
};

void readLine(GObject*, GAsyncResult* result, gpointer data) {
  auto* c = static_cast<Context*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish(c->lines, result, &length, nullptr);
  if (!line) return g_main_loop_quit(c->loop);
  unsigned id = 0;
  char token[256] = "";
  if (std::sscanf(line, "click %u %255s", &id, token) >= 1) c->service->click(id, "default", token);
  g_free(line);
  g_data_input_stream_read_line_async(c->lines, G_PRIORITY_DEFAULT, nullptr, readLine, c);
}

}  // namespace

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
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GInputStream* in = g_unix_input_stream_new(0, FALSE);
  GDataInputStream* lines = g_data_input_stream_new(in);
  Context context{&service, loop, lines};
  g_data_input_stream_read_line_async(lines, G_PRIORITY_DEFAULT, nullptr, readLine, &context);
  // The name is requested asynchronously; give the bus a moment to settle it.
  for (int i = 0; i < 20; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(10000);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  g_main_loop_run(loop);
  g_object_unref(lines);
  g_object_unref(in);
  g_main_loop_unref(loop);
  return 0;
}
