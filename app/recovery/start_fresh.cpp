#include "app/recovery/start_fresh.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/util/files.hpp"

namespace merbit {
namespace {

// Renames without ever replacing what is at the target.
int renameExclusive(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string asideName(std::time_t moment) {
  std::tm local{};
  ::localtime_r(&moment, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d-%H%M", &local);
  return std::string("Merbit-old-") + buf;
}

std::variant<std::string, ShellError> setHomeAside(const std::string& homeIn, std::time_t moment,
                                                   bool turkish) {
  std::string home = homeIn;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  const std::string parent = parentFolder(home);
  const std::string base = (parent == "/" ? "" : parent) + "/" + asideName(moment);

  std::string aside;
  for (int n = 1; n <= 999 && aside.empty(); ++n) {
    const std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
    if (exists(candidate)) continue;
    if (renameExclusive(home, candidate) == 0) {
      aside = candidate;
    } else if (errno != EEXIST) {
      const std::string reason = std::strerror(errno);
      return ShellError(
          turkish ? "Eski ofis bir kenara konamadı: " + reason + ". Hiçbir şey değişmedi."
                  : "The old office could not be set aside: " + reason + ". Nothing changed.");
    }
  }
  if (aside.empty()) {
    return ShellError(turkish ? "Eski ofis için boş bir ad bulunamadı. Hiçbir şey değişmedi."
                              : "No free name for the old office was found. Nothing changed.");
  }
  std::error_code error;
  std::filesystem::create_directories(home, error);
  if (error) {
    return ShellError(turkish
                          ? "Eski ofis " + aside +
                                " içinde. Yeni ofis için klasör açılamadı: " + error.message()
                          : "The old office is in " + aside +
                                ". The folder for a new one could not be made: " + error.message());
  }
  return aside;
}

}  // namespace merbit
