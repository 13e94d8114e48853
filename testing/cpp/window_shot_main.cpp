// Saves what an X11 top-level window shows as a PNG, for the end-to-end
// tests' screenshots: the mapped top-level window with the given name, or
// else the largest mapped one.
//   window_shot <out.png> [<window name>]
// Exits 0 with the PNG written, 1 with a reason on standard error.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

// These deleters let unique_ptr release Xlib and cairo objects on every return path of main.
struct DisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct XFreeAny {
  void operator()(void* data) const { XFree(data); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};

using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

std::string windowName(Display* display, Window window) {
  char* raw = nullptr;
  // A window without a name yields an empty string.
  if (!XFetchName(display, window, &raw) || !raw) return {};
  std::unique_ptr<char, XFreeAny> name(raw);
  // The name is copied into the std::string before the deleter frees Xlib's buffer.
  return name.get();
}

struct Chosen {
  Window window;
  XWindowAttributes attributes;
};

// Looks only at the root's direct children and keeps the viewable InputOutput window with the
// largest area among those whose name matches. On a tie, the child listed first wins, and
// zero-area windows are never chosen.
std::optional<Chosen> chooseWindow(Display* display, const std::optional<std::string>& wanted) {
  Window root = DefaultRootWindow(display);
  Window rootReturn = 0;
  Window parent = 0;
  Window* rawChildren = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &rootReturn, &parent, &rawChildren, &count)) return std::nullopt;
  // Frees the children array on every return path.
  std::unique_ptr<Window, XFreeAny> children(rawChildren);
  std::optional<Chosen> best;
  long bestArea = 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, rawChildren[i], &attributes)) continue;
    if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
    if (wanted && windowName(display, rawChildren[i]) != *wanted) continue;
    // Multiplying in long keeps width times height from overflowing int.
    const long area = static_cast<long>(attributes.width) * attributes.height;
    if (area > bestArea) {
      bestArea = area;
      best = Chosen{rawChildren[i], attributes};
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // A usage error exits with 2, apart from the 1 used for runtime failures.
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: window_shot <out.png> [<window name>]\n");
    return 2;
  }
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "window_shot: no X display\n");
    return 1;
  }
  const std::optional<std::string> wanted =
      argc == 3 ? std::optional<std::string>(argv[2]) : std::nullopt;
  const auto chosen = chooseWindow(display.get(), wanted);
  if (!chosen) {
    std::fprintf(stderr, "window_shot: no mapped window%s%s\n", wanted ? " named " : "",
                 wanted ? wanted->c_str() : "");
    return 1;
  }
  // The screen's own pixels where the window is: the web view draws into
  // windows of its own, whose pixels a copy of the top-level alone misses.
  Display* d = display.get();
  const Window root = DefaultRootWindow(d);
  XWindowAttributes screen{};
  // The root's attributes supply the visual and the full screen size for the cairo surface over
  // the screen.
  XGetWindowAttributes(d, root, &screen);
  int x = 0;
  int y = 0;
  Window child = 0;
  // Gives the window's origin in root coordinates. A window at (100, 50) is painted with offset
  // (-100, -50), so its corner lands at (0, 0) of the shot.
  XTranslateCoordinates(d, chosen->window, root, 0, 0, &x, &y, &child);
  const int width = chosen->attributes.width;
  const int height = chosen->attributes.height;
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> whole(
      cairo_xlib_surface_create(d, root, screen.visual, screen.width, screen.height));
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> shot(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  std::unique_ptr<cairo_t, ContextDestroy> paint(cairo_create(shot.get()));
  cairo_set_source_surface(paint.get(), whole.get(), -x, -y);
  cairo_paint(paint.get());
  cairo_surface_flush(shot.get());
  // Errors from reading the screen or from painting are checked here together, just before the PNG
  // is written.
  if (cairo_surface_status(whole.get()) != CAIRO_STATUS_SUCCESS ||
      cairo_status(paint.get()) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_write_to_png(shot.get(), argv[1]) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "window_shot: the window could not be saved to %s\n", argv[1]);
    return 1;
  }
  return 0;
}
