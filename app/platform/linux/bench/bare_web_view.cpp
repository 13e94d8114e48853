// The floor under the window's first figure: the least a WebKitGTK program
// does to paint the starting note. A 1280×820 window with one web view on an
// ephemeral context loads the very note page the app shows first; at the
// first paint after the load has finished, the time (milliseconds since the
// epoch) and the resident memory (kB) are printed and the program ends. No
// module, menus, bridge, office server or anything else of the app.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

#include "app/server/note_page.hpp"

namespace {

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

long residentKb() {
  long kb = 0;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    }
    std::fclose(status);
  }
  return kb;
}

void onAfterPaint(GdkFrameClock*, gpointer) {
  std::printf("painted %lld %ld\n", nowMs(), residentKb());
  std::fflush(stdout);
  gtk_main_quit();
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(onAfterPaint),
                   nullptr);
  gtk_widget_queue_draw(window);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  const std::string note = merbit::notePage(merbit::NoteText::of(merbit::NoteText::Kind::starting),
                                            false, std::nullopt, std::nullopt, {});
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), note.c_str(), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  gtk_widget_destroy(window);
  g_object_unref(context);
  return 0;
}
