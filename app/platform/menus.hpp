#pragma once

namespace merbit {

// The app's main menu; its actions call back into AppUI.
class Menus {
 public:
  virtual ~Menus() = default;
  virtual void setPreviousItemVisible(bool visible) = 0;
};

}  // namespace merbit
