#pragma once
// The mounted volumes a file manager shows, read from the mount table, and
// what the backing block device in sysfs says about each. Both readers take a
// root folder ("" for the running system) so a fixture tree can stand in.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merbit {

struct MountEntry {
  std::string mountPoint;  // unescaped
  std::string fsType;
  std::string source;
  std::string majorMinor;  // "8:17"
};

// The lines of /proc/self/mountinfo; malformed lines are passed over.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// File-system types that live on another machine.
bool isNetworkFsType(std::string_view type);

// The root file system, mounts under /media, /run/media and /mnt, and network
// mounts anywhere; a mount point mounted over keeps only its top mount.
std::vector<MountEntry> browsableMounts(const std::vector<MountEntry>& mounts);

// The facts of a mount's block device; each absent when sysfs does not say.
struct DiskFacts {
  std::optional<bool> internal;
  std::optional<bool> removable;
  std::optional<bool> ejectable;
  std::optional<std::string> model;
  std::optional<std::string> wire;  // the connection: "USB", "Virtual Interface" for a loop device
};

// None when the mount has no block device or sysfs cannot be read for it.
std::optional<DiskFacts> diskFacts(const std::string& root, const MountEntry& mount);

struct Volume {
  std::string path;  // the mount point, as the system names it
  std::string fsType;
  bool local = true;
  std::optional<DiskFacts> disk;
};

// The browsable volumes of the system under root; an unreadable mount table
// gives none.
std::vector<Volume> mountedVolumes(const std::string& root = "");

}  // namespace merbit
