#pragma once
// The one app window: a menu bar over the web view. Closing only hides it.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "app/platform/linux/owned_widget.hpp"
#include "app/platform/linux/window_frame.hpp"
#include "app/platform/window.hpp"

namespace merbit {

struct FrameStore {
  std::function<std::optional<WindowFrame>()> load;
  std::function<void(const WindowFrame&)> save;
};

class MainWindow final : public Window {
 public:
  // onClosed runs after the user closed (hid) the window.
  MainWindow(FrameStore store, std::function<void()> onClosed);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void setContent(GtkWidget* menuBar, GtkWidget* web);
  void addAccelerators(GtkAccelGroup* group);

  void bringToFront() override;
  void bringToFrontFor(const std::string& activationToken) override;
  void hide() override;
  bool visible() const override;

  // Runs `during` with the token of the click that started it (a
  // notification's), so that a bringToFront() inside comes forward on the
  // user's behalf. The token is spent when `during` returns.
  void withActivationToken(const std::string& token, const std::function<void()>& during);

  void minimize();
  // As the close button: saves the frame and hides the window.
  void close();
  void saveFrame();
  GtkWindow* gtk() const { return window_.get(); }
  // Runs each time the window is brought forward, with the activation token
  // it came with (empty for none).
  void onFront(std::function<void(const std::string&)> hook) { onFront_ = std::move(hook); }
  // Runs each time the window is hidden ("hidden") or asked to minimise
  // ("minimised").
  void onAway(std::function<void(const char* how)> hook) { onAway_ = std::move(hook); }

 private:
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onKeyPress(GtkWidget*, GdkEventKey*, gpointer self);

  // Alive while hidden, until this object goes.
  OwnedWidget<GtkWindow> window_;
  FrameStore store_;
  std::function<void()> onClosed_;
  std::function<void(const std::string&)> onFront_;
  std::function<void(const char*)> onAway_;
  bool shownOnce_ = false;
  std::string clickToken_;
};

}  // namespace merbit
