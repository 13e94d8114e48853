#pragma once
#include <string>

namespace merbit {

// The desktop outside the app.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // Opens a URL in the user's default program; false when that failed.
  virtual bool openUrl(const std::string& url) = 0;
  // Shows a file selected in the file manager.
  virtual void revealFile(const std::string& path) = 0;
  // Opens a folder in the file manager.
  virtual void openFolder(const std::string& path) = 0;
};

}  // namespace merbit
