#pragma once
// A widget kept by the object that made it, shown or hidden, in a container
// or not: a reference of its own (the floating one sunk), and at the end the
// widget destroyed (out of its container, a toplevel closed) before that
// reference is dropped.
#include <gtk/gtk.h>

#include <memory>

namespace merbit {

struct WidgetRelease {
  void operator()(gpointer widget) const {
    gtk_widget_destroy(GTK_WIDGET(widget));
    g_object_unref(widget);
  }
};
template <typename T>
using OwnedWidget = std::unique_ptr<T, WidgetRelease>;

template <typename T>
OwnedWidget<T> keepWidget(T* widget) {
  return OwnedWidget<T>(static_cast<T*>(g_object_ref_sink(widget)));
}

}  // namespace merbit
