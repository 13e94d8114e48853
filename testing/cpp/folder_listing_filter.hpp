#pragma once
// A seccomp filter that refuses to open folders for listing with EPERM, the
// error a privacy refusal gives: opening a folder the way opendir(3) does
// (O_DIRECTORY | O_NONBLOCK) is refused; every other open goes through.
// It holds for the rest of the process and for every child it starts.

namespace merbit::testing {

// Installs the filter on every thread of this process; false (with errno)
// when the kernel refuses.
bool refuseFolderListing();

}  // namespace merbit::testing
