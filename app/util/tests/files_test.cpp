// The reading rule for files the app does not own, and the opening rule for
// the files it writes itself.
#include "app/util/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// readFile returns the content only when the file is no larger than the cap: five bytes pass a cap
// of 5 and fail a cap of 4.
TEST(ReadFileTest, PlainFilesWithinTheCapOnly) {
  TempDir dir;
  const std::string file = dir.write("a.json", "12345");
  EXPECT_EQ(readFile(file, 5), "12345");
  EXPECT_EQ(readFile(file, 4), std::nullopt);
  // An empty file with a cap of 0 gives empty text, not none.
  EXPECT_EQ(readFile(dir.write("empty", ""), 0), "");
  EXPECT_EQ(readFile(dir.path() + "/missing", 10), std::nullopt);
  // Folders and missing files give none.
  EXPECT_EQ(readFile(dir.path(), 10), std::nullopt);  // a folder

  // None of these may block or read without end.
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A FIFO with no writer gives none instead of blocking.
  EXPECT_EQ(readFile(fifo, 10), std::nullopt);
  fs::create_symlink("/dev/zero", dir.path() + "/zero");
  // /dev/zero behind a link never ends; it must be refused, not read up to the cap.
  EXPECT_EQ(readFile(dir.path() + "/zero", 10), std::nullopt);
  const std::string sparse = dir.write("sparse", "");
  // The 2 GiB sparse file is larger than the 1 MiB cap and must be refused.
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{2} << 30), 0);
  EXPECT_EQ(readFile(sparse, 1 << 20), std::nullopt);

  // A link is followed unless the file is the app's own.
  fs::create_symlink(file, dir.path() + "/link");
  EXPECT_EQ(readFile(dir.path() + "/link", 10), "12345");
  // LastLink::refuse rejects a link as the last path component.
  EXPECT_EQ(readFile(dir.path() + "/link", 10, LastLink::refuse), std::nullopt);
}

TEST(ReadFileTailTest, ReadsOnlyTheEnd) {
  TempDir dir;
  const std::string file = dir.write("log", "0123456789");
  // A window as large as the file returns all of it and leaves cut false.
  const auto all = readFileTail(file, 10);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->bytes, "0123456789");
  EXPECT_FALSE(all->cut);
  // A window of 4 keeps the last four bytes and sets cut.
  const auto end = readFileTail(file, 4);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->bytes, "6789");
  EXPECT_TRUE(end->cut);

  const std::string sparse = dir.write("sparse", "");
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{2} << 30), 0);
  const auto window = readFileTail(sparse, 16);
  ASSERT_TRUE(window);
  // Only the last 16 bytes of the 2 GiB file are read, and the holes read back as zeros.
  EXPECT_EQ(window->bytes, std::string(16, '\0'));

  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(readFileTail(fifo, 16), std::nullopt);
}

TEST(OpenOwnFileTest, NeverThroughALinkAndNeverTruncatingAnotherName) {
  TempDir dir;
  const std::string victim = dir.write("victim", "keep me");
  // O_TRUNC is included so each refused case also shows that no other file gets emptied.
  const auto write = O_WRONLY | O_CREAT | O_TRUNC | O_APPEND;

  fs::create_symlink(victim, dir.path() + "/link.log");
  const OwnFile linked = openOwnFile(dir.path() + "/link.log", write);
  EXPECT_FALSE(linked.fd);
  // The expected error text is the standard strerror message for ELOOP.
  EXPECT_EQ(linked.error, "Too many levels of symbolic links");

  fs::create_hard_link(victim, dir.path() + "/hard.log");
  const OwnFile hard = openOwnFile(dir.path() + "/hard.log", write);
  EXPECT_FALSE(hard.fd);
  // A truncating open of a file that has a second hard link is refused, and the other name's
  // content survives.
  EXPECT_EQ(hard.error, "the file has other names (hard links)");
  EXPECT_EQ(readFile(victim), "keep me");
  // Appending (no truncation) to a file with another name is harmless.
  EXPECT_TRUE(openOwnFile(dir.path() + "/hard.log", O_WRONLY | O_APPEND).fd);

  // A FIFO without a reader would block a plain open for writing forever.
  const std::string fifo = dir.path() + "/fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A FIFO is refused without blocking.
  EXPECT_FALSE(openOwnFile(fifo, write).fd);

  const OwnFile fresh = openOwnFile(dir.path() + "/server.log", write);
  ASSERT_TRUE(fresh.fd);
  // The descriptor handed back must not be left in non-blocking mode.
  EXPECT_EQ(::fcntl(fresh.fd.get(), F_GETFL) & O_NONBLOCK, 0);
  const std::string old = dir.write("old.log", "an older run");
  EXPECT_TRUE(openOwnFile(old, write).fd);
  // An ordinary file with a single name is opened and truncated.
  EXPECT_EQ(readFile(old), "");
}

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  // lstat looks at a link itself, not its target. 07777 keeps the permission and special bits, and
  // a failed lstat reads as 0.
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ReplaceFileTest, ReplacesTheWholeFileWithExactlyTheMode) {
  TempDir dir;
  const std::string file = dir.write("defaults.json", "an older and longer text");
  // replaceFile returns none on success and sets exactly the mode given.
  EXPECT_EQ(replaceFile(file, "new", 0600), std::nullopt);
  EXPECT_EQ(readFile(file), "new");
  EXPECT_EQ(modeOf(file), 0600u);

  // A umask of 077 would turn 0644 into 0600 on a plain create; replaceFile must still produce
  // 0644.
  const mode_t umask = ::umask(077);
  const std::string fresh = dir.path() + "/look.json";
  EXPECT_EQ(replaceFile(fresh, std::string(100'000, 'x'), 0644), std::nullopt);
  ::umask(umask);
  EXPECT_EQ(readFile(fresh), std::string(100'000, 'x'));
  EXPECT_EQ(modeOf(fresh), 0644u);

  // A link in the file's place is replaced, never written through.
  const std::string victim = dir.write("victim", "keep me");
  fs::create_symlink(victim, dir.path() + "/link.json");
  // The link is swapped for a regular file. Reading with links refused shows that link.json is no
  // longer a link.
  EXPECT_EQ(replaceFile(dir.path() + "/link.json", "", 0600), std::nullopt);
  EXPECT_EQ(readFile(dir.path() + "/link.json", 10, LastLink::refuse), "");
  EXPECT_EQ(readFile(victim), "keep me");

  // The folder holds only the four expected names, so no temporary file is left behind.
  EXPECT_EQ(namesIn(dir.path()),
            (std::set<std::string>{"defaults.json", "look.json", "link.json", "victim"}));
}

// Each way of failing leaves what was there and nothing else, and says why;
// all of them fail for root too.
TEST(ReplaceFileTest, AFailureKeepsTheOldFileAndLeavesNoTemporary) {
  // reason is matched as a prefix followed by the folder path, since the rest of the message may
  // vary.
  struct Case {
    std::string name;
    std::string target;  // below the folder
    std::string reason;  // how the error begins, the folder's path left out
  };
  const Case cases[] = {
      {"a folder in the file's place", "taken", "cannot save "},
      {"a missing parent folder", "missing/file.json", "cannot write "},
      {"a write cut short by the file size limit", "file.json", "cannot write "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Each case starts from the same folder: "taken" with a file inside it, and file.json with the
    // old text.
    dir.write("taken/inside", "x");
    dir.write("file.json", "the old text");
    const auto before = namesIn(dir.path());

    rlimit oldLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    // When the size limit is hit, SIGXFSZ would kill the test; with the signal ignored, the write
    // fails with an error instead.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (c.target == "file.json") {
      // A 4-byte limit lets the 21-byte text start to be written but not finish.
      const rlimit small{4, oldLimit.rlim_max};
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    // The limit and the handler are restored right after the call, so the checks below and the
    // next case run without them.
    const auto error = replaceFile(dir.path() + "/" + c.target, "a new and longer text", 0644);
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->starts_with(c.reason + dir.path())) << *error;
    // Unchanged names show that the failure removed any temporary file and created nothing else.
    EXPECT_EQ(namesIn(dir.path()), before);
    EXPECT_EQ(readFile(dir.path() + "/file.json"), "the old text");
    EXPECT_EQ(readFile(dir.path() + "/taken/inside"), "x");
  }
}

}  // namespace
}  // namespace merbit
