#pragma once

#include <cstddef>
#include <string>

namespace merbit::key {

// Reads from `fd` until end of input or until `limit` bytes are in; a pipe may hand over its
// bytes in several pieces, so one read is not enough.
std::string readAtMost(int fd, std::size_t limit);

}  // namespace merbit::key
