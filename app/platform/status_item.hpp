#pragma once

namespace merbit {

// The status item that exists while the office keeps running: its menu holds
// "Open Merbit", "Tell Merbit…", "Keep running" and "Quit Merbit".
class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // Creates the item, or rebuilds its image and menu when it exists.
  virtual void show(bool keepRunningChecked) = 0;
  virtual void remove() = 0;
  // Whether the desktop draws status items now. Without that, an app that
  // only had its item left would be unreachable.
  virtual bool onPanel() const = 0;
};

}  // namespace merbit
