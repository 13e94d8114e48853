#pragma once
// A fixture system root: a mount table and a sysfs tree with a USB stick, a
// USB SSD, an internal NVMe disk, a loop-mounted disk image, a network mount,
// a RAM disk and a disk whose sysfs entry is missing.
#include <string>

#include "testing/cpp/temp_dir.hpp"

namespace merbit::testing {

// Writes the fixture into dir and returns its root path.
std::string writeSysFixture(const TempDir& dir);

// The same system with only the root disk and a disk image mounted.
std::string writeImageOnlyFixture(const TempDir& dir);

}  // namespace merbit::testing
