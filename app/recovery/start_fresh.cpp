/*
 * Moves the office home to a dated sibling folder and makes a new empty home in its place.
 * asideMoment and asideName turn a time into "Merbit-old-yyyy-MM-dd-HHmm". setHomeAside tries that
 * name and then numbered variants. It renames through renameWithoutReplacing so no existing folder
 * is overwritten, and returns either the aside path or a message in Turkish or English.
 */
#include "app/recovery/start_fresh.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/util/files.hpp"

namespace merbit {
namespace {

// lstat rather than stat, so a dangling link at the name still counts as taken.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

int renameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int renameWithoutReplacing(const std::string& from, const std::string& to,
                           ExclusiveRename exclusive) {
  if (exclusive(from.c_str(), to.c_str()) == 0) return 0;
  // Other failures, EEXIST among them, keep errno for the caller; setHomeAside moves on to the
  // next name on EEXIST.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  // No exclusive rename on this file system. Another program could create the
  // target between the check and the rename; the aside name carries the
  // minute and a free suffix, so only a deliberate race could hit it.
  if (exists(to)) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

std::optional<std::string> asideName(std::time_t moment) {
  std::tm local{};
  if (::localtime_r(&moment, &local) == nullptr) return std::nullopt;
  const long long year = static_cast<long long>(local.tm_year) + 1900;
  // The four-digit format then always yields a fixed-width name: year 812 is written as "0812".
  if (year < 1 || year > 9999) return std::nullopt;
  // Written by hand: strftime's %Y drops the leading zeros of years below 1000.
  char buf[32];
  // tm_mon counts months from 0, hence the +1.
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d-%02d%02d", year, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return std::string("Merbit-old-") + buf;
}

std::optional<std::time_t> asideMoment(double seconds) {
  // Checked before the conversion: a double beyond time_t converts to
  // nothing defined.
  if (!std::isfinite(seconds) || seconds < -0x1p62 || seconds > 0x1p62) return std::nullopt;
  // floor rather than truncation: -0.5 seconds becomes -1, not 0.
  const auto moment = static_cast<std::time_t>(std::floor(seconds));
  if (!asideName(moment)) return std::nullopt;
  return moment;
}

std::variant<std::string, ShellError> setHomeAside(const std::string& homeIn, std::time_t moment,
                                                   bool turkish, ExclusiveRename exclusive) {
  std::string home = homeIn;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  const std::string parent = parentFolder(home);
  const auto name = asideName(moment);
  if (!name) {
    const std::string reason = turkish ? "tarih takvimin dışında" : "the date is out of range";
    return ShellError(
        turkish ? "Eski ofis bir kenara konamadı: " + reason + ". Hiçbir şey değişmedi."
                : "The old office could not be set aside: " + reason + ". Nothing changed.");
  }
  const std::string base = (parent == "/" ? "" : parent) + "/" + *name;

  std::string aside;
  // Candidates run base, base-2, … base-999. A name taken between the check and the rename fails
  // with EEXIST, and the loop tries the next one.
  for (int n = 1; n <= 999 && aside.empty(); ++n) {
    const std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
    if (exists(candidate)) continue;
    if (renameWithoutReplacing(home, candidate, exclusive) == 0) {
      aside = candidate;
    } else if (errno != EEXIST) {
      const std::string reason = std::strerror(errno);
      return ShellError(
          turkish ? "Eski ofis bir kenara konamadı: " + reason + ". Hiçbir şey değişmedi."
                  : "The old office could not be set aside: " + reason + ". Nothing changed.");
    }
  }
  // All 999 names were taken; the home has not moved.
  if (aside.empty()) {
    return ShellError(turkish ? "Eski ofis için boş bir ad bulunamadı. Hiçbir şey değişmedi."
                              : "No free name for the old office was found. Nothing changed.");
  }
  // The home has already moved by this point, so a failure here names where the old office went
  // instead of saying nothing changed.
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
