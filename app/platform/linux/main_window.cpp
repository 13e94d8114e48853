#include "app/platform/linux/main_window.hpp"

namespace merbit {

MainWindow::MainWindow(FrameStore store, std::function<void()> onClosed)
    : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      store_(std::move(store)),
      onClosed_(std::move(onClosed)) {
  // The window stays alive while hidden; this reference is dropped in the
  // destructor together with the toplevel itself.
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, "Merbit");
  gtk_window_set_default_size(window_, kWindowWidth, kWindowHeight);
  GdkGeometry hints{};
  hints.min_width = kWindowMinWidth;
  hints.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (store_.load) {
    if (const auto frame = store_.load()) {
      gtk_window_set_position(window_, GTK_WIN_POS_NONE);
      gtk_window_set_default_size(window_, frame->width, frame->height);
      gtk_window_move(window_, frame->x, frame->y);
    }
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
}

MainWindow::~MainWindow() {
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

void MainWindow::setContent(GtkWidget* menuBar, GtkWidget* web) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (menuBar) gtk_box_pack_start(GTK_BOX(box), menuBar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), web, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  gtk_widget_show_all(box);
}

void MainWindow::addAccelerators(GtkAccelGroup* group) {
  gtk_window_add_accel_group(window_, group);
}

void MainWindow::bringToFront() {
  shownOnce_ = true;
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
  if (onFront_) onFront_();
}

void MainWindow::hide() {
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  saveFrame();
  gtk_widget_hide(GTK_WIDGET(window_));
}

bool MainWindow::visible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_));
}

void MainWindow::minimize() {
  gtk_window_iconify(window_);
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
      gtk_widget_get_window(GTK_WIDGET(window_))
          ? gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(window_)))
          : GdkWindowState{};
  if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return;
  WindowFrame frame;
  gtk_window_get_position(window_, &frame.x, &frame.y);
  gtk_window_get_size(window_, &frame.width, &frame.height);
  store_.save(frame);
}

gboolean MainWindow::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<MainWindow*>(self)->close();
  return TRUE;
}

}  // namespace merbit
