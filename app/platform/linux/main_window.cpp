#include "app/platform/linux/main_window.hpp"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace merbit {

MainWindow::MainWindow(FrameStore store, std::function<void()> onClosed)
    : window_(keepWidget(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)))),
      store_(std::move(store)),
      onClosed_(std::move(onClosed)) {
  gtk_window_set_title(window_.get(), "Merbit");
  gtk_window_set_default_size(window_.get(), kWindowWidth, kWindowHeight);

  gtk_window_set_position(window_.get(), GTK_WIN_POS_CENTER);
  if (store_.load) {
    if (const auto frame = store_.load()) {
      gtk_window_set_position(window_.get(), GTK_WIN_POS_NONE);
      gtk_window_set_default_size(window_.get(), frame->width, frame->height);
      gtk_window_move(window_.get(), frame->x, frame->y);
    }
  }
  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(window_.get(), "key-press-event", G_CALLBACK(onKeyPress), this);
}

MainWindow::~MainWindow() {
  g_signal_handlers_disconnect_by_data(window_.get(), this);
}

void MainWindow::setContent(GtkWidget* menuBar, GtkWidget* web) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The smallest size is that of what the window shows. Geometry hints on
  // the window would also count the frame GTK draws itself on Wayland (title
  // bar and shadow), and the content could shrink below it there.
  gtk_widget_set_size_request(box, kWindowMinWidth, kWindowMinHeight);
  if (menuBar) gtk_box_pack_start(GTK_BOX(box), menuBar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), web, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_.get()), box);
  gtk_widget_show_all(box);
}

void MainWindow::addAccelerators(GtkAccelGroup* group) {
  gtk_window_add_accel_group(window_.get(), group);
}

void MainWindow::bringToFront() {
  bringToFrontFor(clickToken_);
}

void MainWindow::withActivationToken(const std::string& token,
                                     const std::function<void()>& during) {
  clickToken_ = token;
  during();
  // A token is good for one activation; a later bringToFront goes without.
  clickToken_.clear();
}

// Window managers that prevent focus stealing (and every Wayland
// compositor) raise a window only on the user's behalf: the activation
// token of the launch or click that asked for it, else (X11) a current
// user time, which stands for the request the user just made.
void MainWindow::bringToFrontFor(const std::string& activationToken) {
  shownOnce_ = true;
  GtkWindow* window = window_.get();
  gtk_window_deiconify(window);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    if (!activationToken.empty()) {
      gdk_wayland_display_set_startup_notification_id(display, activationToken.c_str());
    }
    gtk_window_present(window);
    if (onFront_) onFront_(activationToken);
    return;
  }
#endif
  if (!activationToken.empty()) gtk_window_set_startup_id(window, activationToken.c_str());
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (GDK_IS_X11_DISPLAY(display) && surface && activationToken.empty()) {
    time = gdk_x11_get_server_time(surface);
  }
#endif
  gtk_window_present_with_time(window, time);
  if (onFront_) onFront_(activationToken);
}

void MainWindow::hide() {
  if (!gtk_widget_get_visible(GTK_WIDGET(window_.get()))) return;
  saveFrame();
  gtk_widget_hide(GTK_WIDGET(window_.get()));
  if (onAway_) onAway_("hidden");
}

bool MainWindow::visible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_.get()));
}

void MainWindow::minimize() {
  gtk_window_iconify(window_.get());
  if (onAway_) onAway_("minimised");
}

void MainWindow::close() {
  if (!visible()) return;
  hide();
  if (onClosed_) onClosed_();
}

void MainWindow::saveFrame() {
  if (!shownOnce_ || !store_.save || !visible()) return;
  // A maximised or full-screen window keeps the frame it had before.
  const GdkWindowState state =
      gtk_widget_get_window(GTK_WIDGET(window_.get()))
          ? gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(window_.get())))
          : GdkWindowState{};
  if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return;
  WindowFrame frame;
  gtk_window_get_position(window_.get(), &frame.x, &frame.y);
  gtk_window_get_size(window_.get(), &frame.width, &frame.height);
  store_.save(frame);
}

gboolean MainWindow::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<MainWindow*>(self)->close();
  return TRUE;
}

// GTK runs a window's accelerators before its focused widget sees a key, so
// the menus would take Ctrl+C, Ctrl+Z and the like from an editor or grid
// in the page. Here the focused widget goes first. The web view takes every
// key at once and later hands back, through this same hook, each key the
// page did not handle; only then do the accelerators act.
gboolean MainWindow::onKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer) {
  GtkWindow* window = GTK_WINDOW(widget);
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  if (gtk_window_activate_key(window, event)) return TRUE;
  // The window's own bindings (focus moves); the default handler is not
  // run, as it would hand the key to the web view a second time.
  gtk_bindings_activate_event(G_OBJECT(window), event);
  return TRUE;
}

}  // namespace merbit
