/*
 * Creates a uniquely named folder under the system temporary directory when constructed, writes
 * files below it, and deletes the whole tree when destroyed. Errors during deletion are swallowed,
 * so the destructor never throws.
 */
#include "testing/cpp/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace merbit::testing {

TempDir::TempDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/merbit-test-XXXXXX";
  // mkdtemp replaces the six X's in place and creates the folder.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& relative, const std::string& content) const {
  const std::filesystem::path file = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  return file.string();
}

}  // namespace merbit::testing
