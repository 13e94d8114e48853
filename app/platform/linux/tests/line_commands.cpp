/*
 * Runs a test service as a child program. Standard input is read line by line, asynchronously on
 * the default main context, with each line passed to command. Meanwhile the code polls ready, then
 * blocks in the main loop until input ends.
 */
#include "line_commands.hpp"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <cstdio>
#include <memory>

#include "common/glib_ptr.hpp"

namespace merbit::testing {
namespace {

struct Reader {
  GMainLoop* loop;
  GDataInputStream* lines;
  std::function<void(const std::string&)> command;
};

// Each completed read starts the next one, so lines are handled one at a time and in order. A null
// line, at end of input or on a read error, quits the loop.
void readLine(GObject*, GAsyncResult* result, gpointer data) {
  auto* reader = static_cast<Reader*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish(reader->lines, result, &length, nullptr);
  if (!line) return g_main_loop_quit(reader->loop);
  reader->command(line);
  g_free(line);
  g_data_input_stream_read_line_async(reader->lines, G_PRIORITY_DEFAULT, nullptr, readLine, reader);
}

}  // namespace

int serveLineCommands(const std::string& name, const std::function<bool()>& ready,
                      std::function<void(const std::string&)> command) {
  const std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(
      g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
  const auto in = adopt(g_unix_input_stream_new(0, FALSE));
  const auto lines = adopt(g_data_input_stream_new(in.get()));
  Reader reader{loop.get(), lines.get(), std::move(command)};
  g_data_input_stream_read_line_async(lines.get(), G_PRIORITY_DEFAULT, nullptr, readLine, &reader);
  // The bound only ends a hang: the bus can be slow to answer on a loaded machine.
  const gint64 until = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
  // Iterates without blocking and sleeps 10 ms between checks, so the bus callbacks that make
  // ready true still get dispatched.
  while (!ready() && g_get_monotonic_time() < until) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(10000);
  }
  if (!ready()) {
    std::fprintf(stderr, "%s: not ready on the bus\n", name.c_str());
    return 1;
  }
  // Flushed at once because a piped stdout is buffered and the parent waits for this line.
  std::printf("ready\n");
  std::fflush(stdout);
  g_main_loop_run(loop.get());
  return 0;
}

}  // namespace merbit::testing
