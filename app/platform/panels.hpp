#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace merbit {

struct OpenPanelSpec {
  bool files = true;
  bool folders = false;
  bool multiple = false;
  std::optional<std::string> startFolder;
  std::string prompt;
};

struct SavePanelSpec {
  std::optional<std::string> startFolder;
  std::string suggestedName;
};

// File panels attached to the window; they answer later, on the main thread,
// with none when cancelled.
class Panels {
 public:
  virtual ~Panels() = default;
  virtual void open(const OpenPanelSpec& spec,
                    std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void save(const SavePanelSpec& spec,
                    std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace merbit
