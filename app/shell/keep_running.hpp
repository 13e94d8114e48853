#pragma once
// Keep running: the office goes on when the window closes and starts at
// login. Holds the switch, the login item, the status item and the quit
// question.
#include <memory>
#include <optional>
#include <string>

#include "app/platform/platform.hpp"
#include "app/util/process_values.hpp"

namespace merbit {

class OfficeServer;
class OfficeSupervisor;

class KeepRunning : public std::enable_shared_from_this<KeepRunning> {
 public:
  KeepRunning(const ProcessValues& values, Platform platform,
              std::shared_ptr<const OfficeSupervisor> office);

  bool on() const { return on_; }
  // Sets the switch and the login item; the word the page hears back
  // ("ok" or "failed").
  std::string set(bool on);
  // The office's stored choice, once its page answers.
  void restore(bool on);
  // The status menu's switch.
  void toggle();
  // Asks before quitting while the office wants to be asked; false keeps
  // the app running.
  bool shouldQuit();
  // The user closed the window.
  void windowClosed();

 private:
  void showStatusItem(bool on);
  void report(const std::shared_ptr<OfficeServer>& to, bool on, const char* where,
              const std::optional<std::string>& loginItem);
  void keepWindowReachable();
  bool turkish() const;

  const ProcessValues& values_;
  Platform platform_;
  std::shared_ptr<const OfficeSupervisor> office_;
  bool on_ = false;
  bool toldNoStatusArea_ = false;
};

}  // namespace merbit
