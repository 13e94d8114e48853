// Runs a program under the folder-listing filter (see
// testing/cpp/folder_listing_filter.hpp).
//   seccomp_eperm <program> [args...]
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "testing/cpp/folder_listing_filter.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: seccomp_eperm <program> [args...]\n");
    return 2;
  }
  if (!merbit::testing::refuseFolderListing()) {
    std::fprintf(stderr, "seccomp_eperm: cannot install the filter: %s\n", std::strerror(errno));
    return 125;
  }
  ::execv(argv[1], argv + 1);
  std::fprintf(stderr, "seccomp_eperm: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
