/*
 * Covers bounded reading of files the app does not own, guarded opening of files it writes,
 * replacing a file in one step, and two path helpers. readFile and readFileTail both start from
 * openRegular, which opens without blocking and refuses anything but a regular file. readFile then
 * reads forward under the cap, while readFileTail uses readSpan to read only the end. replaceFile
 * builds its temporary's name from parentFolder and lastComponent.
 */
#include "app/util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/util/unique_fd.hpp"

namespace merbit {
namespace {

// O_NONBLOCK keeps a FIFO from holding the open (and a reader) forever;
// the fstat check then turns away everything that is not a plain file.
UniqueFd openRegular(const std::string& path, LastLink links, struct stat& st) {
  const int flags =
      O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links == LastLink::refuse ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return fd;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  return fd;
}

// Reads up to limit bytes from offset on; false on a read error.
bool readSpan(int fd, off_t offset, size_t limit, std::string& out) {
  // Sized to limit first and then shrunk to what came, so a file that shrank yields fewer bytes
  // rather than an error.
  out.resize(limit);
  size_t done = 0;
  while (done < limit) {
    const ssize_t n =
        ::pread(fd, out.data() + done, limit - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return true;
}

}  // namespace

std::optional<std::string> readFile(const std::string& path, size_t maxBytes, LastLink links) {
  struct stat st {};
  const UniqueFd fd = openRegular(path, links, st);
  if (!fd) return std::nullopt;
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) return std::nullopt;
  // One byte past the cap tells a file that grew since fstat from one that fits.
  const size_t limit = maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1;
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > maxBytes) return std::nullopt;
  }
  return out;
}

std::optional<FileTail> readFileTail(const std::string& path, size_t maxBytes) {
  struct stat st {};
  const UniqueFd fd = openRegular(path, LastLink::follow, st);
  if (!fd) return std::nullopt;
  const auto size = static_cast<unsigned long long>(st.st_size);
  const bool cut = size > maxBytes;
  // For a 100000-byte file and maxBytes 65536, reading starts at 34464 and cut is true.
  const off_t from = cut ? static_cast<off_t>(size - maxBytes) : 0;
  FileTail tail{{}, cut};
  if (!readSpan(fd.get(), from, cut ? maxBytes : static_cast<size_t>(size), tail.bytes)) {
    return std::nullopt;
  }
  return tail;
}

OwnFile openOwnFile(const std::string& path, int flags, unsigned mode) {
  const bool truncate = (flags & O_TRUNC) != 0;
  // O_TRUNC is held back until the checks below pass, so a FIFO, a device or a file with other
  // names is never emptied.
  const int openFlags = (flags & ~O_TRUNC) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  UniqueFd fd(::open(path.c_str(), openFlags, static_cast<mode_t>(mode)));
  if (!fd) return {UniqueFd(), std::strerror(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {UniqueFd(), std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return {UniqueFd(), "not a regular file"};
  if (truncate) {
    if (st.st_nlink > 1) return {UniqueFd(), "the file has other names (hard links)"};
    if (::ftruncate(fd.get(), 0) != 0) return {UniqueFd(), std::strerror(errno)};
  }
  // Non-blocking was for the open only; the descriptor may go to a child.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return {std::move(fd), {}};
}

std::optional<std::string> replaceFile(const std::string& path, std::string_view bytes,
                                       unsigned mode) {
  const auto failed = [](const std::string& what, const std::string& where, int error) {
    return what + " " + where + ": " + std::strerror(error);
  };
  // For /a/b.json the temporary is /a/.b.json.XXXXXX, where mkostemp replaces the Xs with a unique
  // name. Keeping it in the same folder keeps the rename below within one file system.
  std::string temporary = parentFolder(path) + "/." + lastComponent(path) + ".XXXXXX";
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return failed("cannot write", parentFolder(path), errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so it is reported as EIO.
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::unlink(temporary.c_str());
      return failed("cannot write", temporary, error);
    }
    done += static_cast<size_t>(n);
  }
  // fsync comes before rename, so the bytes are on disk before the name points at them. close
  // takes the released descriptor, so its error is checked and UniqueFd does not close it a second
  // time.
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0 || ::fsync(fd.get()) != 0 ||
      ::close(fd.release()) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // errno is saved first because unlink may change it.
    const int error = errno;
    ::unlink(temporary.c_str());
    return failed("cannot save", path, error);
  }
  return std::nullopt;
}

std::string parentFolder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // A bare name lies in the current folder, and "a/b/c" gives "a/b".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // A path ending in a slash gives an empty component.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace merbit
