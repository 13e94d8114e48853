#pragma once
// The login item as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<app id>.desktop (~/.config when unset).
#include <string>

#include "app/platform/login_item.hpp"

namespace merbit {

inline constexpr const char* kAppId = "net.merbit.app";

// The autostart file for an environment's XDG_CONFIG_HOME (empty: unset).
std::string autostartPath(const std::string& xdgConfigHome, const std::string& userHome);
// The entry that starts the given executable, quoted as desktop entries
// require, so any path starts exactly that program.
std::string autostartEntry(const std::string& executable);

class AutostartItem final : public LoginItem {
 public:
  AutostartItem(std::string path, std::string executable)
      : path_(std::move(path)), executable_(std::move(executable)) {}
  // Enabled: the file is there and starts this copy of the app.
  bool enabled() const override;
  // The file is there, whatever it holds: the name is the app's own.
  bool present() const override;
  void registerItem() override;
  void unregisterItem() override;

 private:
  std::string path_;
  std::string executable_;
};

}  // namespace merbit
