#pragma once

#include <string>

namespace merbit {

// The one app window. Closing it only hides it.
class Window {
 public:
  virtual ~Window() = default;
  // Makes it key, brings it to the front and activates the app.
  virtual void bringToFront() = 0;
  // The same on behalf of another program's activation token (a second
  // copy's launch, a notification click); an empty token is none.
  virtual void bringToFrontFor(const std::string& activationToken) {
    (void)activationToken;
    bringToFront();
  }
  virtual void hide() = 0;
  // Keeps it in the desktop's window list, out of the way.
  virtual void minimize() = 0;
  virtual bool visible() const = 0;
};

}  // namespace merbit
