#pragma once
// A scratch folder for one test, removed with everything in it.
#include <filesystem>
#include <string>

namespace merbit::testing {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  // Writes a file below the folder, making folders on the way.
  std::string write(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace merbit::testing
