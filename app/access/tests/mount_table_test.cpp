/*
 * Tests the mount table reader. parseMountInfo turns mountinfo text into entries, isNetworkFsType
 * sorts filesystem types, and browsableMounts keeps only the mounts a file manager would show.
 * mountedVolumes joins a table read under a root folder with the disk facts found in that root's
 * sysfs tree. Each test but the last passes a root or a text, so the running system is read only
 * where a root volume is expected.
 */
#include "app/access/mount_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "sys_fixture.hpp"

namespace merbit {
namespace {

using testing::TempDir;

TEST(MountTableTest, ParsesMountInfoLines) {
  // Mountinfo escapes space, tab and backslash as \040, \011 and \134, and the type and source
  // follow the lone '-' field; the blank line, the line with too few fields and the line with no
  // '-' are dropped, leaving three entries.
  const auto mounts = parseMountInfo(
      "36 35 98:0 /mnt1 /mnt/my\\040disk\\011tab\\134 rw,noatime master:1 shared:2 - ext3 "
      "/dev/root rw,errors=continue\n"
      "\n"
      "37 35 0:40 / /short rw\n"
      "38 35 0:41 / /no-dash rw ext4 /dev/x rw\n"
      "39 35 0:50 / /srv/x rw - nfs4 host:/a\\040b rw\n"
      "40 35 0:51 / /bad\\04 rw - tmpfs tmpfs rw");
  ASSERT_EQ(mounts.size(), 3u);
  // The trailing \134 decodes to a single backslash.
  EXPECT_EQ(mounts[0].mountPoint, "/mnt/my disk\ttab\\");
  EXPECT_EQ(mounts[0].fsType, "ext3");
  EXPECT_EQ(mounts[0].source, "/dev/root");
  EXPECT_EQ(mounts[0].majorMinor, "98:0");
  EXPECT_EQ(mounts[1].source, "host:/a b");
  // A broken escape is kept as it stands.
  EXPECT_EQ(mounts[2].mountPoint, "/bad\\04");
}

TEST(MountTableTest, NetworkTypes) {
  for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "9p", "afs", "ceph",
                           "glusterfs", "fuse.glusterfs"}) {
    EXPECT_TRUE(isNetworkFsType(type)) << type;
  }
  // Matching is exact and case-sensitive: plain fuse, other fuse subtypes and NFS in capitals are
  // not network types.
  for (const char* type : {"ext4", "vfat", "exfat", "tmpfs", "fuse", "fuse.gvfsd-fuse", "NFS"}) {
    EXPECT_FALSE(isNetworkFsType(type)) << type;
  }
}

// Of the nine lines, /proc, /home and /mediax are left out, the last showing that /media must be
// followed by a slash; /media/u/A is mounted twice and only the later mount, /dev/sdd1, remains,
// with table order kept.
TEST(MountTableTest, BrowsableMountsAreWhatAFileManagerShows) {
  const auto mounts =
      browsableMounts(parseMountInfo("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                     "2 1 0:5 / /proc rw - proc proc rw\n"
                                     "3 1 8:2 / /home rw - ext4 /dev/sda2 rw\n"
                                     "4 1 8:17 / /media/u/A rw - vfat /dev/sdb1 rw\n"
                                     "5 1 8:18 / /mediax rw - vfat /dev/sdb2 rw\n"
                                     "6 1 0:40 / /srv/share rw - cifs //nas/share rw\n"
                                     "7 1 8:33 / /mnt rw - ext4 /dev/sdc1 rw\n"
                                     "8 1 8:49 / /media/u/A rw - ext4 /dev/sdd1 rw\n"
                                     "9 1 8:50 / /run/media/u/B rw - ext4 /dev/sdd2 rw\n"));
  std::vector<std::string> points;
  for (const auto& m : mounts) points.push_back(m.mountPoint + " " + m.source);
  EXPECT_EQ(points,
            (std::vector<std::string>{"/ /dev/sda1", "/srv/share //nas/share", "/mnt /dev/sdc1",
                                      "/media/u/A /dev/sdd1", "/run/media/u/B /dev/sdd2"}));
}

TEST(MountTableTest, FixtureVolumesCarryTheirDiskFacts) {
  TempDir dir;
  const auto root = testing::writeSysFixture(dir);
  // The fixture's /proc and /data mounts and its line that is not a mount produce no volumes, so
  // seven remain in table order.
  const auto volumes = mountedVolumes(root);
  std::vector<std::string> paths;
  for (const auto& v : volumes) paths.push_back(v.path);
  ASSERT_EQ(paths,
            (std::vector<std::string>{"/", "/media/u/STICK", "/run/media/u/My SSD", "/home/u/nas",
                                      "/mnt/image", "/mnt/ram", "/media/u/broken"}));

  const auto& system = volumes[0];
  ASSERT_TRUE(system.disk);
  EXPECT_TRUE(system.local);
  EXPECT_EQ(system.disk->internal, true);
  EXPECT_EQ(system.disk->removable, false);
  EXPECT_EQ(system.disk->ejectable, false);
  // The model keeps its trailing spaces; only the sysfs file's newline is dropped.
  EXPECT_EQ(system.disk->model, "Samsung SSD 980 PRO 1TB                 ");
  EXPECT_EQ(system.disk->wire, std::nullopt);

  const auto& stick = volumes[1];
  ASSERT_TRUE(stick.disk);
  EXPECT_EQ(stick.disk->internal, false);
  EXPECT_EQ(stick.disk->removable, true);
  EXPECT_EQ(stick.disk->ejectable, true);
  EXPECT_EQ(stick.disk->model, "Cruzer Blade    ");
  // The stick sits behind a port whose subsystem is the USB bus and gets the wire USB, while the
  // NVMe disk gets none.
  EXPECT_EQ(stick.disk->wire, "USB");

  const auto& ssd = volumes[2];
  ASSERT_TRUE(ssd.disk);
  EXPECT_EQ(ssd.disk->internal, false);
  EXPECT_EQ(ssd.disk->removable, false);
  // The USB SSD reports removable 0 yet counts as ejectable, so ejectable does not follow from
  // removable.
  EXPECT_EQ(ssd.disk->ejectable, true);

  EXPECT_FALSE(volumes[3].local);
  // The nfs4 mount is not local and carries no disk facts.
  EXPECT_FALSE(volumes[3].disk);

  const auto& image = volumes[4];
  ASSERT_TRUE(image.disk);
  EXPECT_EQ(image.disk->model, "Disk Image");
  // A loop-backed mount gets this model and wire pair, which diskImageRule checks for.
  EXPECT_EQ(image.disk->wire, "Virtual Interface");

  EXPECT_FALSE(volumes[5].disk);  // a RAM disk has no block device
  EXPECT_FALSE(volumes[6].disk);  // sysfs has nothing for this one: passed over
}

TEST(MountTableTest, UnreadableMountTableGivesNoVolumes) {
  TempDir dir;
  // An empty root has no proc/self/mountinfo and yields an empty list rather than an error.
  EXPECT_TRUE(mountedVolumes(dir.path()).empty());
}

TEST(MountTableTest, TheRunningSystemHasARootVolume) {
  // Called with no root, it reads the running system's own table.
  const auto volumes = mountedVolumes();
  EXPECT_TRUE(
      std::any_of(volumes.begin(), volumes.end(), [](const Volume& v) { return v.path == "/"; }));
}

}  // namespace
}  // namespace merbit
