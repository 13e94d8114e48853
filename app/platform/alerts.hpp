#pragma once
#include <functional>
#include <string>
#include <vector>

namespace merbit {

struct AlertSpec {
  std::string message;
  std::string info;
  std::vector<std::string> buttons;  // the first is the default; empty: one "OK"
};

// Alerts answer with the index of the button chosen (0 for the first), or
// kNoAnswer when the alert was closed without a button (Escape, the window's
// close button).
inline constexpr int kNoAnswer = -1;

class Alerts {
 public:
  virtual ~Alerts() = default;
  virtual int runModal(const AlertSpec& alert) = 0;
  // Attached to the window; answers later, on the main thread.
  virtual void sheet(const AlertSpec& alert, std::function<void(int)> answer) = 0;
};

}  // namespace merbit
