#include "app/platform/linux/gtk_alerts.hpp"

#include <memory>

#include "common/glib_ptr.hpp"

namespace merbit {

GtkWidget* alertDialog(GtkWindow* parent, const AlertSpec& alert) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_OTHER,
                             GTK_BUTTONS_NONE, "%s", alert.message.c_str());
  if (!alert.info.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.info.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(dialog), "Merbit");
  const std::vector<std::string> buttons =
      alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
  // GTK lays buttons out from the left; the first (default) button goes last
  // so it sits on the right, where the desktop puts the main answer.
  for (size_t i = buttons.size(); i-- > 0;) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  return dialog;
}

namespace {

// Escape and the close button end the dialog with a response of GTK's own
// (delete event, cancel); that is no answer, which the caller weighs.
int answerOf(int response, const AlertSpec& alert) {
  const int count = alert.buttons.empty() ? 1 : static_cast<int>(alert.buttons.size());
  return response >= 0 && response < count ? response : kNoAnswer;
}

}  // namespace

int GtkAlerts::runModal(const AlertSpec& alert) {
  GtkWidget* dialog = alertDialog(parent_, alert);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  if (onShown_) onShown_(alert);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return answerOf(response, alert);
}

void GtkAlerts::sheet(const AlertSpec& alert, std::function<void(int)> answer) {
  GtkWidget* dialog = alertDialog(parent_, alert);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  struct Pending {
    AlertSpec alert;
    std::function<void(int)> answer;
  };
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        const int chosen = answerOf(response, pending->alert);
        auto reply = std::move(pending->answer);
        gtk_widget_destroy(GTK_WIDGET(self));
        if (reply) reply(chosen);
      }),
      release(std::make_unique<Pending>(Pending{alert, std::move(answer)})),
      [](gpointer data, GClosure*) { reclaim<Pending>(data); }, GConnectFlags(0));
  gtk_widget_show(dialog);
  if (onShown_) onShown_(alert);
}

}  // namespace merbit
