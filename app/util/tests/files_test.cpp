// The reading rule for files the app does not own, and the opening rule for
// the files it writes itself.
#include "app/util/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(ReadFileTest, PlainFilesWithinTheCapOnly) {
  TempDir dir;
  const std::string file = dir.write("a.json", "12345");
  EXPECT_EQ(readFile(file, 5), "12345");
  EXPECT_EQ(readFile(file, 4), std::nullopt);
  EXPECT_EQ(readFile(dir.write("empty", ""), 0), "");
  EXPECT_EQ(readFile(dir.path() + "/missing", 10), std::nullopt);
  EXPECT_EQ(readFile(dir.path(), 10), std::nullopt);  // a folder

  // None of these may block or read without end.
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(readFile(fifo, 10), std::nullopt);
  fs::create_symlink("/dev/zero", dir.path() + "/zero");
  EXPECT_EQ(readFile(dir.path() + "/zero", 10), std::nullopt);
  const std::string sparse = dir.write("sparse", "");
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{2} << 30), 0);
  EXPECT_EQ(readFile(sparse, 1 << 20), std::nullopt);

  // A link is followed unless the file is the app's own.
  fs::create_symlink(file, dir.path() + "/link");
  EXPECT_EQ(readFile(dir.path() + "/link", 10), "12345");
  EXPECT_EQ(readFile(dir.path() + "/link", 10, LastLink::refuse), std::nullopt);
}

TEST(ReadFileTailTest, ReadsOnlyTheEnd) {
  TempDir dir;
  const std::string file = dir.write("log", "0123456789");
  const auto all = readFileTail(file, 10);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->bytes, "0123456789");
  EXPECT_FALSE(all->cut);
  const auto end = readFileTail(file, 4);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->bytes, "6789");
  EXPECT_TRUE(end->cut);

  const std::string sparse = dir.write("sparse", "");
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{2} << 30), 0);
  const auto window = readFileTail(sparse, 16);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->bytes, std::string(16, '\0'));

  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(readFileTail(fifo, 16), std::nullopt);
}

TEST(OpenOwnFileTest, NeverThroughALinkAndNeverTruncatingAnotherName) {
  TempDir dir;
  const std::string victim = dir.write("victim", "keep me");
  const auto write = O_WRONLY | O_CREAT | O_TRUNC | O_APPEND;

  fs::create_symlink(victim, dir.path() + "/link.log");
  const OwnFile linked = openOwnFile(dir.path() + "/link.log", write);
  EXPECT_FALSE(linked.fd);
  EXPECT_EQ(linked.error, "Too many levels of symbolic links");

  fs::create_hard_link(victim, dir.path() + "/hard.log");
  const OwnFile hard = openOwnFile(dir.path() + "/hard.log", write);
  EXPECT_FALSE(hard.fd);
  EXPECT_EQ(hard.error, "the file has other names (hard links)");
  EXPECT_EQ(readFile(victim), "keep me");
  // Appending (no truncation) to a file with another name is harmless.
  EXPECT_TRUE(openOwnFile(dir.path() + "/hard.log", O_WRONLY | O_APPEND).fd);

  // A FIFO without a reader would block a plain open for writing forever.
  const std::string fifo = dir.path() + "/fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_FALSE(openOwnFile(fifo, write).fd);

  const OwnFile fresh = openOwnFile(dir.path() + "/server.log", write);
  ASSERT_TRUE(fresh.fd);
  EXPECT_EQ(::fcntl(fresh.fd.get(), F_GETFL) & O_NONBLOCK, 0);
  const std::string old = dir.write("old.log", "an older run");
  EXPECT_TRUE(openOwnFile(old, write).fd);
  EXPECT_EQ(readFile(old), "");
}

}  // namespace
}  // namespace merbit
