/*
 * Reads into a buffer sized to the limit, retries reads interrupted by a signal, and trims the
 * buffer to the bytes that arrived.
 */
#include "input_bytes.hpp"

#include <unistd.h>

#include <cerrno>

namespace merbit::key {

std::string readAtMost(int fd, std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t got = read(fd, bytes.data() + filled, limit - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace merbit::key
