/*
 * Builds the removable and network access rows from mounted volumes. probeVolumes reads the mount
 * table under root and wraps each volume's volumeProbe in oneProbeAtATime, keyed by its path. It
 * runs all of them through withOneLimit under the shared volumeLimit and folds the results into
 * one AccessResult. The process-wide volumesInFlight set keeps a path marked while its read
 * outlives the limit, so a later call reports that volume busy instead of starting a second read.
 */
#include "app/access/volume_probe.hpp"

#include <chrono>
#include <filesystem>

#include "app/access/folder_probe.hpp"
#include "app/util/files.hpp"

namespace merbit {

std::atomic<double>& volumeLimit() {
  // A function-local static is built once, even under concurrent first calls, and is shared by
  // every caller.
  static std::atomic<double> limit{30};
  return limit;
}

LimitBox<std::set<std::string>>& volumesInFlight() {
  static LimitBox<std::set<std::string>> inFlight;
  return inFlight;
}

AccessResult probeVolumes(AccessRow row, const std::string& root) {
  std::vector<VolumeProbeWork> probes;
  for (const auto& volume : mountedVolumes(root)) {
    probes.push_back(oneProbeAtATime(
        volume.path, [row, volume, root] { return volumeProbe(row, volume, root); }));
  }
  return probeVolumes(row, std::move(probes));
}

AccessResult probeVolumes(AccessRow row, std::vector<VolumeProbeWork> probes) {
  const auto start = std::chrono::steady_clock::now();
  // Results keep probe order; a probe that has not ended by the limit shows up as an empty
  // optional.
  const auto results = withOneLimit<VolumeProbe>(volumeLimit().load(), std::move(probes));
  std::vector<AccessWord> words;
  std::vector<std::string> keys;
  for (const auto& result : results) {
    if (!result) {
      words.push_back(AccessWord::couldNotCheck);
      keys.emplace_back("limit");
      continue;
    }
    switch (result->kind) {
      case VolumeProbe::Kind::probed:
        words.push_back(result->word);
        keys.push_back(result->key);
        break;
      case VolumeProbe::Kind::skipped:
        keys.push_back(result->key);
        break;
      case VolumeProbe::Kind::other:
        break;
    }
  }
  AccessResult out;
  // Skipped and other probes add no word, so a list of only those gives the same word as no
  // volumes at all.
  out.word = rowWord(words);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (row == AccessRow::removable) {
    std::string joined;
    // For example, the keys both and ejectable join to "both,ejectable", and no keys at all gives
    // "keys none".
    for (const auto& key : keys) joined += (joined.empty() ? "" : ",") + key;
    out.note = "keys " + (keys.empty() ? std::string("none") : joined);
  }
  return out;
}

VolumeProbe volumeProbe(AccessRow row, const Volume& volume, const std::string& root) {
  std::string key;
  if (row == AccessRow::network) {
    // Local volumes are not of the network row's kind.
    if (volume.local) return VolumeProbe::other();
    key = "network";
  } else {
    if (!volume.local || !volume.disk) return VolumeProbe::other();
    const DiskFacts& disk = *volume.disk;
    const auto plugIn = plugInKey(true, disk.internal, disk.removable, disk.ejectable);
    // A disk with no plug-in key, such as the fixture's internal NVMe disk, is not part of the
    // removable row.
    if (!plugIn) return VolumeProbe::other();
    // The image check runs only after a plug-in key is found, so only images that would otherwise
    // count as plug-in are reported as skipped.
    if (diskImageRule(disk.model, disk.wire)) return VolumeProbe::skipped("image skipped");
    key = *plugIn;
  }
  // The root is prefixed so fixture tests read their own tree; with the default empty root the
  // volume path is read as it stands.
  return VolumeProbe::probed(probeFolder(root + volume.path).word, key);
}

VolumeProbeWork oneProbeAtATime(std::string key, VolumeProbeWork probe) {
  return [key = std::move(key), probe = std::move(probe)] {
    // The check and the insert happen in one with call, so two probes of the same key cannot both
    // find it free.
    const bool busy = volumesInFlight().with([&](std::optional<std::set<std::string>>& keys) {
      if (keys && keys->contains(key)) return true;
      if (!keys) keys.emplace();
      keys->insert(key);
      return false;
    });
    // A busy key answers at once, without running or waiting on the probe.
    if (busy) return VolumeProbe::probed(AccessWord::couldNotCheck, "busy");
    auto result = probe();
    // The key is erased only once the probe returns, even after withOneLimit has given up on it;
    // this keeps a hanging read marked as busy.
    volumesInFlight().with([&](std::optional<std::set<std::string>>& keys) {
      if (keys) keys->erase(key);
    });
    return result;
  };
}

bool isDiskImage(const std::string& path, const std::string& root) {
  const auto table = readFile(root + "/proc/self/mountinfo", 16 << 20);
  if (!table) return false;
  // A relative path names a place below the working folder, as any file path does.
  std::error_code ec;
  std::string wanted = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) return false;
  while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
  std::optional<MountEntry> top;
  for (auto& mount : parseMountInfo(*table)) {
    // The last entry with that mount point wins, since later lines in the table are mounted over
    // earlier ones.
    if (mount.mountPoint == wanted) top = std::move(mount);
  }
  if (!top) return false;
  const auto disk = diskFacts(root, *top);
  return disk && diskImageRule(disk->model, disk->wire);
}

}  // namespace merbit
