#pragma once
#include <sys/types.h>

namespace merbit {

// The application as a whole.
class Application {
 public:
  virtual ~Application() = default;
  // Asks the application to quit; it asks AppUI whether it may.
  virtual void terminate() = 0;
  virtual void activate() = 0;
  // Brings the window of another running copy forward, when it can.
  virtual void activateProcess(pid_t pid) = 0;
};

}  // namespace merbit
