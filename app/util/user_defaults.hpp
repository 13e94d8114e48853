#pragma once
// The app's user defaults: one JSON object per app domain in
// $XDG_CONFIG_HOME/merbit/<domain>.json (~/.config when unset). A missing or
// corrupt file reads as empty and is replaced at the next save; saving
// replaces the file atomically with mode 0600 so a crash never leaves half a
// file and other users cannot read it.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/util/process_values.hpp"

namespace merbit {

inline constexpr std::string_view kAppDefaultsDomain = "net.merbit.app";

class UserDefaults {
 public:
  explicit UserDefaults(std::string filePath) : path_(std::move(filePath)) {}

  // The file of a domain for this environment and home folder.
  static std::string domainFile(const Environment& env, const std::string& userHome,
                                std::string_view domain);
  // The app's own domain for the process with these values.
  static UserDefaults standard(const ProcessValues& values);

  const std::string& path() const { return path_; }

  // The stored object; empty when the file is missing, unreadable or not an object.
  nlohmann::json read() const;
  // One value; null when missing.
  nlohmann::json value(std::string_view key) const;

  // Reads, lets change run on the object, and saves it. Throws
  // std::runtime_error carrying the reason when the file cannot be written.
  void update(const std::function<void(nlohmann::json& object)>& change) const;

 private:
  std::string path_;
};

}  // namespace merbit
