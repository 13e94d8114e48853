// libFuzzer target: the user defaults file holding arbitrary bytes.
//
// Reading never fails (a file that is not a JSON object reads as empty), and
// a save on top of it always works, keeps every value the file held and
// leaves a private file that reads back with the change.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/util/user_defaults.hpp"

namespace {

// A scratch folder for the run, in memory where the system has one: every
// save syncs the file, which on a disk would make the run crawl.
struct Scratch {
  Scratch() {
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? "/dev/shm"
                                           : std::filesystem::temp_directory_path();
    folder = (base / "merbit-defaults-fuzz.XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    file = folder + "/merbit/net.merbit.app.json";
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string folder, file;
};

const std::string& scratchFile() {
  static const Scratch scratch;
  return scratch.file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratchFile();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const merbit::UserDefaults defaults(path);
  const auto before = defaults.read();
  if (!before.is_object()) __builtin_trap();

  static constexpr const char* kKey = "fuzz.switch";
  defaults.update([](nlohmann::json& object) { object[kKey] = true; });

  const auto after = defaults.read();
  if (!after.is_object() || after.value(kKey, false) != true) __builtin_trap();
  for (const auto& [key, value] : before.items()) {
    if (key != kKey && (!after.contains(key) || after.at(key) != value)) __builtin_trap();
  }
  if (after.size() != before.size() + (before.contains(kKey) ? 0 : 1)) __builtin_trap();

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600) __builtin_trap();
  return 0;
}
