/*
 * Reads the kernel's mount table under a root prefix and turns the mounts a user can browse into
 * volumes, with facts about their disks. parseMountInfo splits each mountinfo line.
 * browsableMounts keeps the root, mounts under /media, /run/media and /mnt, and network file
 * systems. mountedVolumes marks the network ones as not local. For local mounts, diskFacts finds
 * the block device in sysfs by major:minor number or by source name. factsOfBlock then reads the
 * removable flag, the model and the nearest hot-pluggable bus, following mapped devices down to
 * the disk below.
 */
#include "app/access/mount_table.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "app/util/files.hpp"
#include "app/util/text.hpp"

namespace merbit {
namespace {

namespace fs = std::filesystem;

// The mount table escapes blanks, tabs, line feeds and backslashes as \ooo.
std::string unescape(std::string_view field) {
  const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash followed by three octal digits becomes one byte: "\040" gives 0*64 + 4*8 + 0 =
    // 32, a blank. Anything else is copied as is.
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
        isOctal(field[i + 2]) && isOctal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

bool under(std::string_view path, std::string_view folder) {
  return path == folder ||
         (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

std::optional<std::string> sysText(const fs::path& file) {
  auto text = readFile(file.string(), 4096);
  if (!text) return std::nullopt;
  // Only one trailing line feed is dropped, as sysfs values end in one.
  if (!text->empty() && text->back() == '\n') text->pop_back();
  return text;
}

std::optional<bool> sysFlag(const fs::path& file) {
  const auto text = sysText(file);
  // Only exactly "1" or "0" counts. Any other text, or an unreadable file, is unknown.
  if (text == "1") return true;
  if (text == "0") return false;
  return std::nullopt;
}

std::optional<fs::path> resolved(const fs::path& link) {
  std::error_code ec;
  auto path = fs::canonical(link, ec);
  if (ec) return std::nullopt;
  return path;
}

// The connection of the nearest hot-pluggable bus above the device, if any.
std::optional<std::string> hotPlugWire(const fs::path& sys, fs::path device) {
  std::error_code ec;
  // Walks up from the device, stopping at sys itself or at the top of the path. Folders without a
  // subsystem link are skipped.
  for (; device.has_relative_path() && device != sys && device != device.parent_path();
       device = device.parent_path()) {
    const auto bus = fs::read_symlink(device / "subsystem", ec);
    if (ec) continue;
    const std::string name = bus.filename().string();
    if (name == "usb") return "USB";
    if (name == "ieee1394" || name == "firewire") return "FireWire";
    if (name == "thunderbolt") return "Thunderbolt";
  }
  return std::nullopt;
}

std::optional<DiskFacts> factsOfBlock(const fs::path& sys, const fs::path& block, int depth) {
  std::error_code ec;
  // A partition takes the facts of its whole disk, which is its parent folder in sysfs.
  fs::path disk = fs::exists(block / "partition", ec) ? block.parent_path() : block;
  const std::string name = disk.filename().string();
  if (!fs::is_directory(disk, ec)) return std::nullopt;

  // An encrypted or mapped volume takes the facts of the disk below it.
  if (name.starts_with("dm-") && depth < 4) {
    // The first resolvable entry under slaves is followed. Depth stops at 4 levels so stacked
    // mappings cannot recurse without end. When none resolves, the dm device's own facts are read.
    for (fs::directory_iterator slave(disk / "slaves", ec), end; !ec && slave != end;
         slave.increment(ec)) {
      if (const auto below = resolved(slave->path())) return factsOfBlock(sys, *below, depth + 1);
    }
  }

  DiskFacts facts;
  facts.removable = sysFlag(disk / "removable");
  // Loop devices get the disk image model and virtual wire that diskImageRule recognises, so they
  // never count as removable volumes.
  if (fs::is_directory(disk / "loop", ec) || name.starts_with("loop")) {
    facts.model = "Disk Image";
    facts.wire = "Virtual Interface";
    facts.internal = false;
    facts.ejectable = true;
    return facts;
  }
  facts.model = sysText(disk / "device" / "model");
  const auto device = resolved(disk / "device");
  facts.wire = hotPlugWire(sys, device.value_or(disk));
  // A disk with no hot-pluggable bus above it is internal. It is ejectable when it has such a bus
  // or its removable flag is 1.
  facts.internal = !facts.wire.has_value();
  facts.ejectable = facts.wire.has_value() || facts.removable == true;
  return facts;
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
  std::vector<MountEntry> out;
  for (const auto& line : split(text, '\n', true)) {
    const auto fields = split(line, ' ', true);
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    // A line needs the "-" separator, with at least six fields before it and two after. The mount
    // point is field 4, the fs type and source follow the dash, and field 2 is major:minor, which
    // is kept unescaped.
    if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 3 ||
        dash - fields.begin() < 6) {
      continue;
    }
    out.push_back({unescape(fields[4]), unescape(*(dash + 1)), unescape(*(dash + 2)), fields[2]});
  }
  return out;
}

bool isNetworkFsType(std::string_view type) {
  static constexpr std::array<std::string_view, 30> kNetwork{"nfs",
                                                             "nfs4",
                                                             "cifs",
                                                             "smb3",
                                                             "smbfs",
                                                             "ncpfs",
                                                             "9p",
                                                             "afs",
                                                             "ceph",
                                                             "glusterfs",
                                                             "lustre",
                                                             "gpfs",
                                                             "beegfs",
                                                             "orangefs",
                                                             "pvfs2",
                                                             "coda",
                                                             "davfs",
                                                             "sshfs",
                                                             "fuse.sshfs",
                                                             "fuse.glusterfs",
                                                             "fuse.rclone",
                                                             "fuse.s3fs",
                                                             "fuse.curlftpfs",
                                                             "fuse.davfs2",
                                                             "fuse.ceph-fuse",
                                                             "fuse.gcsfuse",
                                                             "fuse.goofys",
                                                             "fuse.juicefs",
                                                             "fuse.smbnetfs",
                                                             "fuse.httpdirfs"};
  // Only exact names match, so "fuse.sshfs" is network but a bare "fuse" is not.
  return std::find(kNetwork.begin(), kNetwork.end(), type) != kNetwork.end();
}

std::vector<MountEntry> browsableMounts(const std::vector<MountEntry>& mounts) {
  std::vector<MountEntry> out;
  for (const auto& mount : mounts) {
    const auto& at = mount.mountPoint;
    // Example: "/mnt" and "/mnt/usb" are shown but "/mntx" is not, because under needs a '/' after
    // the prefix. A network file system is shown wherever it is mounted.
    const bool shown = at == "/" || under(at, "/media") || under(at, "/run/media") ||
                       under(at, "/mnt") || isNetworkFsType(mount.fsType);
    if (!shown) continue;
    // A later mount on the same point hides the earlier one.
    std::erase_if(out, [&](const MountEntry& e) { return e.mountPoint == at; });
    out.push_back(mount);
  }
  return out;
}

std::optional<DiskFacts> diskFacts(const std::string& root, const MountEntry& mount) {
  const fs::path sys = fs::path(root + "/sys");
  // Major number 0 marks mounts without a block device, so those skip the lookup by number. They
  // can still be found by name when the source lies under /dev/.
  auto block = mount.majorMinor.empty() || mount.majorMinor.starts_with("0:")
                   ? std::nullopt
                   : resolved(sys / "dev" / "block" / mount.majorMinor);
  if (!block && mount.source.starts_with("/dev/")) {
    // The source's last path part is looked up under sys/class/block.
    block = resolved(sys / "class" / "block" / lastComponent(mount.source));
  }
  if (!block) return std::nullopt;
  return factsOfBlock(sys, *block, 0);
}

std::vector<Volume> mountedVolumes(const std::string& root) {
  // The table is read with a 16 MiB cap, and an unreadable table gives no volumes.
  const auto table = readFile(root + "/proc/self/mountinfo", 16 << 20);
  if (!table) return {};
  std::vector<Volume> out;
  for (const auto& mount : browsableMounts(parseMountInfo(*table))) {
    const bool network = isNetworkFsType(mount.fsType);
    // Network volumes are not local and carry no disk facts. Local ones may also have none when no
    // block device is found.
    out.push_back({mount.mountPoint, mount.fsType, !network,
                   network ? std::nullopt : diskFacts(root, mount)});
  }
  return out;
}

}  // namespace merbit
