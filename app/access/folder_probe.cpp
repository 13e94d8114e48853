/*
 * Checks places by reading them from this process. probeFolder opens a folder and maps the open
 * error to a word, with the time taken. folderNames lists a folder's visible entries along with
 * the error that ended the listing. probeOtherAppData gives a fixed answer. probeContainers lists
 * the containers folder and probes one container's data folder, or turns the listing error into a
 * word when there is nothing to probe.
 */
#include "app/access/folder_probe.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "app/util/unique_fd.hpp"

namespace merbit {
namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

AccessResult probeFolder(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // errno is read right after the open, before reset or the clock call can change it.
  const AccessWord word = fd ? AccessWord::allowed : accessWord(errno);
  fd.reset();
  return {word, secondsSince(start), ""};
}

FolderNames folderNames(const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return {{}, errno};
  FolderNames out;
  for (;;) {
    // errno is cleared before each readdir, so a null entry can be told apart as the end of the
    // listing (0) or an error.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;
    // Every name that starts with a dot is skipped, "." and ".." included.
    if (entry->d_name[0] == '.') continue;
    out.names.emplace_back(entry->d_name);
  }
  out.error = errno;
  return out;
}

AccessResult probeOtherAppData(const std::string&) {
  return {AccessWord::notOnThisMac, 0, ""};
}

AccessResult probeContainers(const std::string& home, const std::string& ownId) {
  auto listing = folderNames(home + "/Library/Containers");
  auto& names = listing.names;
  // The app's own container is removed before one is chosen.
  names.erase(std::remove(names.begin(), names.end(), ownId), names.end());
  std::sort(names.begin(), names.end());
  if (!names.empty()) {
    const auto isApple = [](const std::string& name) { return name.starts_with("com.apple."); };
    // After sorting, the first name not starting with "com.apple." is preferred. Only when every
    // name has that prefix is the first sorted name probed, and the note says which kind was read.
    const auto other = std::find_if_not(names.begin(), names.end(), isApple);
    const std::string& chosen = other != names.end() ? *other : names.front();
    const auto result = probeFolder(home + "/Library/Containers/" + chosen + "/Data");
    return {result.word, result.seconds, isApple(chosen) ? "container apple" : "container other"};
  }
  // With no other container left, an empty listing counts as not on this computer, like a missing
  // folder, and EPERM counts as a refusal.
  switch (listing.error) {
    case 0:
    case ENOENT:
    case ENOTDIR:
      return {AccessWord::notOnThisMac, 0, ""};
    case EPERM:
      return {AccessWord::notAllowed, 0, ""};
    default:
      return {AccessWord::couldNotCheck, 0, ""};
  }
}

}  // namespace merbit
