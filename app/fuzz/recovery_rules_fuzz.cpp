// libFuzzer target: the rules that read what other processes wrote, on
// arbitrary bytes: the lock holder's id, the setup-log marker and the page
// pass redaction of log lines.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "app/recovery/app_lock.hpp"
#include "app/recovery/setup_log.hpp"
#include "app/util/setup_state.hpp"

namespace {

namespace fs = std::filesystem;

// The lock file's rule spelled the plain way: blanks and line ends around an
// optional sign and decimal digits within the signed 32-bit range.
std::optional<int32_t> holderModel(std::string_view bytes) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!bytes.empty() && blank(bytes.front())) bytes.remove_prefix(1);
  while (!bytes.empty() && blank(bytes.back())) bytes.remove_suffix(1);
  bool negative = false;
  if (!bytes.empty() && (bytes.front() == '+' || bytes.front() == '-')) {
    negative = bytes.front() == '-';
    bytes.remove_prefix(1);
  }
  if (bytes.empty()) return std::nullopt;
  long long value = 0;
  for (const char c : bytes) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 1LL + INT32_MAX) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

void checkHolder(std::string_view bytes) {
  // The app reads at most the first 32 bytes of the file.
  const auto head = bytes.substr(0, 32);
  if (merbit::lockHolder(head) != holderModel(head)) __builtin_trap();
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

void checkRedaction(std::string_view bytes) {
  static constexpr std::string_view kMark = "#page=";
  static constexpr std::string_view kRedacted = "<redacted>";
  const std::string out = merbit::redactPagePasses(std::string(bytes));
  // Every mark left is followed by nothing, a blank, or the redaction alone.
  for (size_t at = out.find(kMark); at != std::string::npos; at = out.find(kMark, at + 1)) {
    const std::string_view value = std::string_view(out).substr(at + kMark.size());
    if (value.empty() || isSpace(value.front())) continue;
    if (!value.starts_with(kRedacted)) __builtin_trap();
    const auto rest = value.substr(kRedacted.size());
    if (!rest.empty() && !isSpace(rest.front())) __builtin_trap();
  }
  if (merbit::redactPagePasses(out) != out) __builtin_trap();
  // Text outside marks is kept: without marks the line is unchanged.
  if (bytes.find(kMark) == std::string_view::npos && out != bytes) __builtin_trap();
}

// An office home with the things a marker line may name: a log inside, a
// folder, a link out of the home, a link to the log, and a file beside the home.
struct SetupLogFixture {
  SetupLogFixture() {
    std::string folder = (fs::temp_directory_path() / "merbit-rules-fuzz.XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    root = folder;
    home = root + "/home";
    fs::create_directories(home + "/logs");
    std::ofstream(home + "/logs/setup.log") << "log\n";
    std::ofstream(root + "/outside.log") << "secret\n";
    std::ofstream(root + "/home-other.log") << "beside\n";
    fs::create_symlink(root + "/outside.log", home + "/out.log");
    fs::create_symlink("logs/setup.log", home + "/in.log");
    fs::create_symlink(root, home + "/up");
    ::mkfifo((home + "/pipe.log").c_str(), 0600);
  }
  ~SetupLogFixture() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::string root, home;
};

void checkSetupLog(std::string_view bytes) {
  static const SetupLogFixture fixture;
  // "~" stands for the office home, so short inputs reach real paths.
  std::string output;
  for (const char c : bytes) {
    if (c == '~') {
      output += fixture.home;
    } else {
      output += c;
    }
  }
  const auto path = merbit::setupLogPath(output, fixture.home);
  if (!path) return;
  if (!path->starts_with(fixture.home + "/")) __builtin_trap();
  if (path->find('\0') != std::string::npos || path->find('\n') != std::string::npos) {
    __builtin_trap();
  }
  std::error_code error;
  const auto real = fs::canonical(*path, error);
  if (error || !real.string().starts_with(fs::canonical(fixture.home).string() + "/")) {
    __builtin_trap();
  }
  if (!fs::is_regular_file(real)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkHolder(bytes);
  checkRedaction(bytes);
  checkSetupLog(bytes);
  return 0;
}
