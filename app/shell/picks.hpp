#pragma once
// What the page asks the person to pick (files, folders) or to save (look
// files). Each pick is test-read by a child first, so that a place the
// desktop refuses the app is named instead of failing later.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/platform.hpp"
#include "app/util/process_values.hpp"
#include "nlohmann/json.hpp"

namespace merbit {

class Picks : public std::enable_shared_from_this<Picks> {
 public:
  // childLimit: seconds a test-reading child may take.
  Picks(const ProcessValues& values, Platform platform, double childLimit);

  // done(path, refusedPlace): one readable folder, or the place refused.
  void pickFolder(bool startInDownloads,
                  std::function<void(std::optional<std::string>, std::optional<std::string>)> done);
  void pickPaths(std::function<void(nlohmann::json picks, nlohmann::json refused)> done);
  // done(file name) once saved.
  void saveLook(const std::string& name, const std::string& text,
                std::function<void(std::optional<std::string>)> done);

 private:
  void log(const std::string& text) const;

  const ProcessValues& values_;
  Platform platform_;
  double childLimit_;
};

}  // namespace merbit
