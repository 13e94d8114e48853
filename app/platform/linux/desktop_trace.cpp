/*
 * Appends timestamped event lines to a trace file. After each main-frame load it also starts
 * asynchronous follow-ups: a line at the next paint of the window's frame clock, a line with the
 * page's body text, and, for about:blank, a PNG snapshot beside the file. Each follow-up gets its
 * own heap record, released to the C callback and reclaimed there. The records hold a raw pointer
 * to this object, so it must outlive the callbacks still pending.
 */
#include "app/platform/linux/desktop_trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "app/util/unique_fd.hpp"
#include "common/glib_ptr.hpp"

namespace merbit {

std::unique_ptr<DesktopTrace> DesktopTrace::open(const std::optional<std::string>& path) {
  // An absent or empty path means no tracing: callers get null and skip every event.
  if (!path || path->empty()) return nullptr;
  return std::make_unique<DesktopTrace>(*path);
}

void DesktopTrace::event(const std::string& name, const std::string& detail) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Example: event("loaded", "about:blank") at 5000 ms writes "5000 loaded about:blank"; an empty
  // detail leaves a trailing space before the newline.
  const std::string line = std::to_string(now) + " " + name + " " + detail + "\n";
  // The file is reopened in append mode for every line, so no descriptor is held between events
  // and each write lands at the current end; a failed open drops the line without a word.
  UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (fd) [[maybe_unused]]
    auto written = ::write(fd.get(), line.data(), line.size());
}

void DesktopTrace::loaded(WebKitWebView* view, GtkWidget* window, const std::string& url) {
  event("loaded", url);
  struct Paint {
    DesktopTrace* trace;
    std::string url;
    gulong handler = 0;
  };
  // Without a frame clock there is no paint to wait for, so no "painted" line is written for this
  // load.
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(window)) {
    auto* paint = static_cast<Paint*>(release(std::make_unique<Paint>(Paint{this, url})));
    paint->handler = g_signal_connect_data(
        clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* self, gpointer data) {
          auto* p = static_cast<Paint*>(data);
          p->trace->event("painted", p->url);
          // Disconnecting makes the handler one-shot; the closure's destroy notifier then reclaims
          // the Paint record.
          g_signal_handler_disconnect(self, p->handler);
        }),
        paint, [](gpointer data, GClosure*) { reclaim<Paint>(data); }, GConnectFlags(0));
    // Queueing a draw makes sure a paint, and so after-paint, follows even when nothing else
    // changed.
    gtk_widget_queue_draw(window);
  }
  struct Text {
    DesktopTrace* trace;
  };
  webkit_web_view_evaluate_javascript(
      view, "document.body ? document.body.innerText : ''", -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto text = reclaim<Text>(data);
        const auto value = adopt(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
        // A failed evaluation writes nothing; the Text record is still freed by the reclaim above.
        if (!value) return;
        GCharPtr body(jsc_value_to_string(value.get()));
        // JSON encoding keeps the text on one trace line: a line break in the page becomes the two
        // characters \n inside a quoted string.
        text->trace->event("text", nlohmann::json(std::string(body.get())).dump());
      },
      release(std::make_unique<Text>(Text{this})));
  if (url != "about:blank") return;
  // The counter numbers snapshots per trace object: with path "/tmp/t" the first is
  // "/tmp/t.note-1.png", the next "/tmp/t.note-2.png".
  const std::string file = path_ + ".note-" + std::to_string(++snapshots_) + ".png";
  struct Shot {
    DesktopTrace* trace;
    std::string file;
  };
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto shot = reclaim<Shot>(data);
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (!surface) return;
        if (cairo_surface_write_to_png(surface, shot->file.c_str()) == CAIRO_STATUS_SUCCESS) {
          shot->trace->event("snapshot", shot->file);
        }
        // The surface from the finish call is owned here and destroyed whether or not the PNG was
        // written.
        cairo_surface_destroy(surface);
      },
      release(std::make_unique<Shot>(Shot{this, file})));
}

}  // namespace merbit
