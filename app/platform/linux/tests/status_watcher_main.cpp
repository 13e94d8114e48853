// The test StatusNotifierWatcher as a program, for end-to-end runs of the
// app: it owns org.kde.StatusNotifierWatcher on the session bus, with a host
// ("host") or without one ("no-host"), appends each item that registers to
// a file as a line, and reads "host on" / "host off" lines on standard input
// to let a panel come or go. Prints "ready" once the name is owned; ends
// when standard input closes.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "fake_status_watcher.hpp"

namespace {

struct Context {
  merbit::testing::FakeStatusWatcher* watcher;
  GMainLoop* loop;
  GDataInputStream* lines;
};

void readLine(GObject*, GAsyncResult* result, gpointer data) {
  auto* c = static_cast<Context*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish(c->lines, result, &length, nullptr);
  if (!line) return g_main_loop_quit(c->loop);
  if (std::strcmp(line, "host on") == 0) c->watcher->setHost(true);
  if (std::strcmp(line, "host off") == 0) c->watcher->setHost(false);
  g_free(line);
  g_data_input_stream_read_line_async(c->lines, G_PRIORITY_DEFAULT, nullptr, readLine, c);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "host") != 0 && std::strcmp(argv[2], "no-host") != 0)) {
    std::fprintf(stderr, "usage: status_watcher <items file> host|no-host\n");
    return 2;
  }
  const std::string file = argv[1];
  merbit::testing::FakeStatusWatcher watcher(
      std::strcmp(argv[2], "host") == 0,
      [&file](const std::string& item) { std::ofstream(file, std::ios::app) << item << "\n"; });
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GInputStream* in = g_unix_input_stream_new(0, FALSE);
  GDataInputStream* lines = g_data_input_stream_new(in);
  Context context{&watcher, loop, lines};
  g_data_input_stream_read_line_async(lines, G_PRIORITY_DEFAULT, nullptr, readLine, &context);
  for (int i = 0; i < 500 && !watcher.owned(); ++i) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(10000);
  }
  if (!watcher.owned()) {
    std::fprintf(stderr, "status_watcher: the watcher name was not given\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  g_main_loop_run(loop);
  g_object_unref(lines);
  g_object_unref(in);
  g_main_loop_unref(loop);
  return 0;
}
