#pragma once
// Reading files the app does not own. Anything in the office home or the
// user's config may be a FIFO, a device, a link to /dev/zero or a sparse
// file of gigabytes, so every read is bounded: regular files only, opened
// without blocking, and never more than the caller's cap. Whatever fails
// that reads as "not readable" and takes the caller's fallback.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/util/unique_fd.hpp"

namespace merbit {

// What a file may hold before it counts as not readable. One place so the
// limits are seen side by side.
namespace readCap {
inline constexpr size_t companyFile = 1 << 20;     // company.json
inline constexpr size_t setupFile = 999'999;       // setup.json
inline constexpr size_t swapMarker = 64 << 10;     // go-live/swap.json
inline constexpr size_t userDefaults = 1 << 20;    // the user defaults file
inline constexpr size_t infoFile = 1 << 20;        // Contents/Info.json
inline constexpr size_t logTailWindow = 64 << 10;  // the end of server.log a tail reads
inline constexpr size_t anyOtherFile = 64 << 20;   // files the app or its tests wrote
}  // namespace readCap

enum class LastLink { follow, refuse };

// The whole file, or none when it cannot be opened, is not a regular file
// or holds more than maxBytes. With LastLink::refuse a link as the last
// component is refused too (for files that are the app's own).
std::optional<std::string> readFile(const std::string& path,
                                    size_t maxBytes = readCap::anyOtherFile,
                                    LastLink links = LastLink::follow);

// The last bytes of a regular file, at most maxBytes of them, read from the
// end; none when the file cannot be opened or is not a regular file.
struct FileTail {
  std::string bytes;
  bool cut = false;  // the file holds more before these bytes
};
std::optional<FileTail> readFileTail(const std::string& path, size_t maxBytes);

// A file the app writes itself (its logs), opened with flags (O_WRONLY,
// O_APPEND, O_CREAT …; O_TRUNC is done here, once the file is known): never
// through a link in its place, never a FIFO or a device, never a file with
// other names that truncation would empty too. An empty fd comes with the
// reason as text.
struct OwnFile {
  UniqueFd fd;
  std::string error;
};
OwnFile openOwnFile(const std::string& path, int flags, unsigned mode = 0644);

// Replaces the file at path with one holding bytes, in one step: the bytes go
// to a hidden temporary file beside it, reach the disk, and the temporary is
// renamed over path. A crash or a failure leaves the old file or the new one,
// never half of one, and no temporary behind. The new file gets mode exactly.
// Nothing when done, else the reason as text.
[[nodiscard]] std::optional<std::string> replaceFile(const std::string& path,
                                                     std::string_view bytes, unsigned mode);

// The parent folder of a path ("/" for a path directly under the root).
std::string parentFolder(const std::string& path);

// The last component of a path.
std::string lastComponent(const std::string& path);

}  // namespace merbit
