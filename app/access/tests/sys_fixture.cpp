/*
 * Writes a fake system root into a temporary folder: a proc/self/mountinfo text and a sysfs tree
 * whose sys/dev/block/<major:minor> links lead to device folders holding model, removable and
 * partition files. The major:minor field of each mount line is what ties it to its sysfs link, so
 * the two must be changed together. writeSysFixture adds two USB disks and a file under most mount
 * points. writeImageOnlyFixture reuses only the root disk and disk image parts.
 */
#include "sys_fixture.hpp"

#include <filesystem>

namespace merbit::testing {
namespace {

namespace fs = std::filesystem;

// Parent folders are created first; the throwing create_symlink overload fails if anything already
// exists at the path.
void link(const TempDir& dir, const std::string& at, const std::string& target) {
  const fs::path path = dir.path() + "/" + at;
  fs::create_directories(path.parent_path());
  fs::create_symlink(target, path);
}

// The USB interfaces and the SCSI disks behind them.
const std::string kStickPort = "sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0";
// The stick and the SSD sit on separate USB ports, so each port gets its own subsystem link.
const std::string kUsbStick = kStickPort + "/host6/target6:0:0/6:0:0:0";
const std::string kSsdPort = "sys/devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0";
const std::string kUsbSsd = kSsdPort + "/host7/target7:0:0/7:0:0:0";
const char* const kNvme = "sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";

void rootDisk(const TempDir& dir) {
  const std::string nvme = kNvme;
  dir.write(nvme + "/model", "Samsung SSD 980 PRO 1TB                 \n");
  // Six steps up from nvme0 reach sys/, so the link points at sys/class/nvme; the target does not
  // need to exist.
  link(dir, nvme + "/subsystem", "../../../../../../class/nvme");
  dir.write(nvme + "/nvme0n1/removable", "0\n");
  // device leads from the block folder back to nvme0, where model and subsystem are.
  link(dir, nvme + "/nvme0n1/device", "..");
  dir.write(nvme + "/nvme0n1/nvme0n1p2/partition", "2\n");
  // substr(4) drops the leading sys/, because ../../ from sys/dev/block already reaches sys/;
  // 259:2 matches the root line of the mount table.
  link(dir, "sys/dev/block/259:2", "../../" + nvme.substr(4) + "/nvme0n1/nvme0n1p2");
  dir.write("home/u/Desktop/x", "");
}

void diskImage(const TempDir& dir) {
  // backing_file marks loop0 as a loop device, and its 7:0 link matches the /mnt/image line.
  dir.write("sys/devices/virtual/block/loop0/loop/backing_file", "/home/u/disk.img\n");
  dir.write("sys/devices/virtual/block/loop0/removable", "0\n");
  link(dir, "sys/dev/block/7:0", "../../devices/virtual/block/loop0");
  dir.write("mnt/image/file", "");
}

}  // namespace

std::string writeSysFixture(const TempDir& dir) {
  // The /media/u/broken (8:49) and /data (8:65) lines get no sys/dev/block link, and the last line
  // is not a mount, so readers meet missing sysfs entries and bad lines.
  dir.write("proc/self/mountinfo",
            "21 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
            "22 21 0:22 / /proc rw,nosuid shared:5 - proc proc rw\n"
            "30 21 8:17 / /media/u/STICK rw,nosuid shared:50 master:3 - vfat /dev/sdb1 rw\n"
            "31 21 8:33 / /run/media/u/My\\040SSD rw - exfat /dev/sdc1 rw\n"
            "32 21 0:55 / /home/u/nas rw - nfs4 server:/export rw,vers=4.2\n"
            "33 21 7:0 / /mnt/image ro - ext2 /dev/loop0 ro\n"
            "34 21 0:60 / /mnt/ram rw - tmpfs tmpfs rw\n"
            "35 21 8:49 / /media/u/broken rw - vfat /dev/sdd1 rw\n"
            "36 21 8:65 / /data rw - ext4 /dev/sde1 rw\n"
            "this line is not a mount\n");
  rootDisk(dir);

  const std::string stick = kUsbStick;
  dir.write(stick + "/model", "Cruzer Blade    \n");
  link(dir, kStickPort + "/subsystem", "../../../../../../bus/usb");
  dir.write(stick + "/block/sdb/removable", "1\n");
  // device points two levels up from block/sdb to the SCSI device folder that holds model.
  link(dir, stick + "/block/sdb/device", "../..");
  dir.write(stick + "/block/sdb/sdb1/partition", "1\n");
  link(dir, "sys/dev/block/8:17", "../../" + stick.substr(4) + "/block/sdb/sdb1");

  const std::string ssd = kUsbSsd;
  dir.write(ssd + "/model", "Extreme 55AE    \n");
  link(dir, kSsdPort + "/subsystem", "../../../../../../bus/usb");
  // Unlike the stick, the SSD reports removable 0.
  dir.write(ssd + "/block/sdc/removable", "0\n");
  link(dir, ssd + "/block/sdc/device", "../..");
  dir.write(ssd + "/block/sdc/sdc1/partition", "1\n");
  link(dir, "sys/dev/block/8:33", "../../" + ssd.substr(4) + "/block/sdc/sdc1");

  diskImage(dir);
  // Each mount point except /media/u/broken gets a file, so folder probes of those paths find a
  // folder there.
  dir.write("media/u/STICK/photo.jpg", "");
  dir.write("run/media/u/My SSD/film.mp4", "");
  dir.write("home/u/nas/share", "");
  dir.write("mnt/ram/tmp", "");
  return dir.path();
}

std::string writeImageOnlyFixture(const TempDir& dir) {
  // Only the root and loop lines are written, with the sysfs parts from the two helpers.
  dir.write("proc/self/mountinfo",
            "21 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
            "33 21 7:0 / /mnt/image ro - ext2 /dev/loop0 ro\n");
  rootDisk(dir);
  diskImage(dir);
  return dir.path();
}

}  // namespace merbit::testing
