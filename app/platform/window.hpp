#pragma once

namespace merbit {

// The one app window. Closing it only hides it.
class Window {
 public:
  virtual ~Window() = default;
  // Makes it key, brings it to the front and activates the app.
  virtual void bringToFront() = 0;
  virtual void hide() = 0;
  // Keeps it in the desktop's window list, out of the way.
  virtual void minimize() = 0;
  virtual bool visible() const = 0;
};

}  // namespace merbit
