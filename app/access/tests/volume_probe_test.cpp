/*
 * Tests the volume rows. It covers how probeVolumes folds probe answers into one word and note,
 * and how a probe that outlives volumeLimit is counted and then reported busy through
 * oneProbeAtATime's in-flight keys. It also covers how volumeProbe classifies each fixture volume.
 * volumeLimit and volumesInFlight are process-wide, so the fixture class resets the limit around
 * each test, and the hanging test waits for its key to leave the set before it ends.
 */
#include "app/access/volume_probe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "sys_fixture.hpp"

namespace merbit {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using P = VolumeProbe;

// Wraps a fixed answer as work, so the combining logic can be tested without reading any folder.
VolumeProbeWork gives(VolumeProbe probe) {
  return [probe] { return probe; };
}

// Probes of the fixture's files end within this however loaded the machine;
// tests of the limit itself set a short one.
constexpr double kEnds = 120;

// Polls until the condition holds; the bound only ends a hang.
bool eventually(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool inFlight(const std::string& key) {
  // An absent in-flight set counts as empty.
  return volumesInFlight().get().value_or(std::set<std::string>{}).contains(key);
}

class VolumeProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { volumeLimit() = kEnds; }
  // 30 is volumeLimit's starting value, so later tests see the default again.
  void TearDown() override { volumeLimit() = 30; }
};

TEST_F(VolumeProbeTest, CombinesProbesIntoTheRowWordAndKeys) {
  // No probes give notOnThisMac, and the removable note says keys none.
  auto result = probeVolumes(AccessRow::removable, std::vector<VolumeProbeWork>{});
  EXPECT_EQ(result.word, AccessWord::notOnThisMac);
  EXPECT_EQ(result.note, "keys none");

  result =
      probeVolumes(AccessRow::removable, {gives(P::skipped("image skipped")), gives(P::other())});
  EXPECT_EQ(result.word, AccessWord::notOnThisMac);
  EXPECT_EQ(result.note, "keys image skipped");

  result =
      probeVolumes(AccessRow::removable, {gives(P::probed(AccessWord::allowed, "both")),
                                          gives(P::probed(AccessWord::notAllowed, "ejectable"))});
  // A notAllowed among the words makes the row notAllowed, and the keys are joined with commas in
  // probe order.
  EXPECT_EQ(result.word, AccessWord::notAllowed);
  EXPECT_EQ(result.note, "keys both,ejectable");

  result = probeVolumes(AccessRow::network, {gives(P::probed(AccessWord::allowed, "network"))});
  EXPECT_EQ(result.word, AccessWord::allowed);
  // The network row carries no note.
  EXPECT_EQ(result.note, "");
}

TEST_F(VolumeProbeTest, HangingProbeCountsAsLimitAndLaterAsBusy) {
  // The probe that gives its key must meet this limit: one thread start, far
  // below it even beside other heavy tests.
  constexpr double kLimit = 3;
  volumeLimit() = kLimit;
  auto release = std::make_shared<std::atomic<bool>>(false);
  const VolumeProbeWork hangs = [release] {
    while (!*release) std::this_thread::sleep_for(10ms);
    return P::probed(AccessWord::allowed, "both");
  };
  // The hanging probe has no answer at the limit, so it counts as couldNotCheck with the key
  // limit, placed first as it comes first in probe order.
  auto result = probeVolumes(AccessRow::removable, {oneProbeAtATime("/test/stuck", hangs),
                                                    gives(P::skipped("image skipped"))});
  EXPECT_EQ(result.word, AccessWord::couldNotCheck);
  EXPECT_EQ(result.note, "keys limit,image skipped");
  EXPECT_GE(result.seconds, kLimit);

  // While the read hangs the same volume answers busy, without starting
  // anything and without waiting: a wait would run into the limit and say so.
  volumeLimit() = kEnds;
  // The hanging work keeps running past the limit, so its key stays in flight until it is
  // released.
  ASSERT_TRUE(eventually([] { return inFlight("/test/stuck"); }));
  auto started = std::make_shared<std::atomic<int>>(0);
  const VolumeProbeWork quick = [started] {
    ++*started;
    return P::probed(AccessWord::allowed, "both");
  };
  // busy comes from oneProbeAtATime itself, so quick never runs for the stuck key.
  result = probeVolumes(AccessRow::removable, {oneProbeAtATime("/test/stuck", quick)});
  EXPECT_EQ(result.word, AccessWord::couldNotCheck);
  EXPECT_EQ(result.note, "keys busy");
  EXPECT_EQ(*started, 0);
  // A different key is not blocked by the stuck one.
  EXPECT_EQ(probeVolumes(AccessRow::removable, {oneProbeAtATime("/test/other", quick)}).word,
            AccessWord::allowed);
  EXPECT_EQ(*started, 1);

  // Once the read returns the key is free again.
  *release = true;
  ASSERT_TRUE(eventually([] { return !inFlight("/test/stuck"); }));
  EXPECT_EQ(probeVolumes(AccessRow::removable, {oneProbeAtATime("/test/stuck", quick)}).word,
            AccessWord::allowed);
  EXPECT_EQ(*started, 2);
}

// One expected outcome per volume and row; word is checked only for probed cases.
struct ProbeCase {
  AccessRow row;
  size_t volume;  // index in the fixture's volume list
  VolumeProbe::Kind kind;
  AccessWord word;
  std::string key;
};

TEST_F(VolumeProbeTest, FixtureVolumesProbeByKind) {
  TempDir dir;
  const auto root = testing::writeSysFixture(dir);
  const auto volumes = mountedVolumes(root);
  ASSERT_EQ(volumes.size(), 7u);
  using K = VolumeProbe::Kind;
  // The stick and the SSD give the plug-in keys both and ejectable, the image is skipped, and the
  // network row reads only the nfs4 mount.
  const ProbeCase cases[] = {
      {AccessRow::removable, 0, K::other, {}, ""},  // the internal system disk
      {AccessRow::removable, 1, K::probed, AccessWord::allowed, "both"},
      {AccessRow::removable, 2, K::probed, AccessWord::allowed, "ejectable"},
      {AccessRow::removable, 3, K::other, {}, ""},  // network
      {AccessRow::removable, 4, K::skipped, {}, "image skipped"},
      {AccessRow::removable, 5, K::other, {}, ""},
      {AccessRow::removable, 6, K::other, {}, ""},
      {AccessRow::network, 1, K::other, {}, ""},
      {AccessRow::network, 3, K::probed, AccessWord::allowed, "network"},
  };
  for (const auto& c : cases) {
    const auto probe = volumeProbe(c.row, volumes[c.volume], root);
    SCOPED_TRACE(volumes[c.volume].path + " for " + std::string(rowKey(c.row)));
    EXPECT_EQ(probe.kind, c.kind);
    EXPECT_EQ(probe.key, c.key);
    if (c.kind == K::probed) {
      EXPECT_EQ(probe.word, c.word);
    }
  }

  auto result = probeVolumes(AccessRow::removable, root);
  EXPECT_EQ(result.word, AccessWord::allowed);
  // The removable keys come in volume order.
  EXPECT_EQ(result.note, "keys both,ejectable,image skipped");
  result = probeVolumes(AccessRow::network, root);
  EXPECT_EQ(result.word, AccessWord::allowed);
  EXPECT_EQ(result.note, "");

  // A plugged-in drive whose mount point cannot be read is not on this machine.
  std::filesystem::remove_all(root + "/run/media/u/My SSD");
  // volumeProbe reads root plus the volume's path, so removing the folder turns allowed into
  // notOnThisMac while the volume's facts stay the same.
  EXPECT_EQ(volumeProbe(AccessRow::removable, volumes[2], root).word, AccessWord::notOnThisMac);
}

TEST_F(VolumeProbeTest, OnlyADiskImageMeansNoRemovableVolume) {
  TempDir dir;
  const auto root = testing::writeImageOnlyFixture(dir);
  const auto result = probeVolumes(AccessRow::removable, root);
  EXPECT_EQ(result.word, AccessWord::notOnThisMac);
  // A skipped image adds its key but no word, so the row word is the same as with no removable
  // volume.
  EXPECT_EQ(result.note, "keys image skipped");
  EXPECT_EQ(probeVolumes(AccessRow::network, root).word, AccessWord::notOnThisMac);
}

TEST_F(VolumeProbeTest, DiskImageIsTheMountPointOfALoopDevice) {
  TempDir dir;
  const auto root = testing::writeSysFixture(dir);
  EXPECT_TRUE(isDiskImage("/mnt/image", root));
  EXPECT_TRUE(isDiskImage("/mnt/image/", root));
  // A path below a mount point is not itself a mount point, so only the exact point counts.
  EXPECT_FALSE(isDiskImage("/mnt/image/file", root));
  EXPECT_FALSE(isDiskImage("/media/u/STICK", root));
  // The broken mount has no sysfs facts and so is not an image.
  EXPECT_FALSE(isDiskImage("/media/u/broken", root));
  EXPECT_FALSE(isDiskImage("/nowhere", root));
  EXPECT_FALSE(isDiskImage("", root));
}

}  // namespace
}  // namespace merbit
