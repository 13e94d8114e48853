#pragma once
// The two volume rows of the access table: every mounted volume of the row's
// kind is read on a thread of its own, all under one common limit; a volume
// whose earlier read still hangs is reported busy instead of read again.
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/access/access_words.hpp"
#include "app/access/limits.hpp"
#include "app/access/mount_table.hpp"

namespace merbit {

struct VolumeProbe {
  enum class Kind { skipped, probed, other };
  Kind kind = Kind::other;
  AccessWord word = AccessWord::couldNotCheck;  // probed only
  std::string key;                              // skipped and probed

  static VolumeProbe skipped(std::string key) { return {Kind::skipped, {}, std::move(key)}; }
  static VolumeProbe probed(AccessWord word, std::string key) {
    return {Kind::probed, word, std::move(key)};
  }
  static VolumeProbe other() { return {}; }
};

using VolumeProbeWork = std::function<VolumeProbe()>;

// The common time limit of volume probes in seconds; two modes change it.
std::atomic<double>& volumeLimit();

// The keys (volume paths) whose probe is running now; absent means none.
LimitBox<std::set<std::string>>& volumesInFlight();

// Probes every mounted volume under root for the row (network or removable).
AccessResult probeVolumes(AccessRow row, const std::string& root = "");

// Runs the probes under the common volume limit and combines them.
AccessResult probeVolumes(AccessRow row, std::vector<VolumeProbeWork> probes);

// Reads root + the volume's path unless the volume is not of the row's kind.
VolumeProbe volumeProbe(AccessRow row, const Volume& volume, const std::string& root = "");

// A probe that only runs when no probe with the same key is running.
VolumeProbeWork oneProbeAtATime(std::string key, VolumeProbeWork probe);

// Whether the path is the mount point of a mounted disk image.
bool isDiskImage(const std::string& path, const std::string& root = "");

}  // namespace merbit
