// Hostile files against the built program's modes and the readers behind
// them: FIFOs, links to /dev/zero, sparse 2 GiB files, JSON nested 300,000
// deep, links in place of the lock. Each run must end well within its time
// limit, take its fallback or print its "fail: " line, and stay under 100 MB.
// The measured figures are printed as "hostile: " lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "app/util/files.hpp"
#include "app/util/setup_state.hpp"
#include "app/util/user_defaults.hpp"
#include "testing/cpp/program.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

using testing::baseEnv;
using testing::builtProgram;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

// Seconds; a hang is caught, not waited out. --server-env runs the login
// shell, which takes seconds on its own and many times that beside other heavy
// tests under the sanitizers.
constexpr double kLimit = 120;
constexpr long kMemoryCapKb = 100'000;  // 100 MB

struct Measured {
  std::string out;
  int status = -1;
  bool timedOut = false;
  double seconds = 0;
  long maxRssKb = 0;
  long baseKb = 0;  // for a forked reader: what the test process held when it forked
};

// Reads the child's output until its end or the deadline, then reaps it
// (killing it at the deadline) and takes its resource use.
Measured finishChild(pid_t pid, int outFd, Clock::time_point start) {
  Measured m;
  const auto deadline = start + std::chrono::duration<double>(kLimit);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      m.timedOut = true;
      break;
    }
    pollfd p{outFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(outFd, buf, sizeof buf);
    if (n <= 0) break;
    m.out.append(buf, static_cast<size_t>(n));
  }
  ::close(outFd);
  int raw = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = ::wait4(pid, &raw, WNOHANG, &usage);
    if (done == pid) break;
    if (Clock::now() >= deadline) {
      m.timedOut = true;
      ::kill(-pid, SIGKILL);  // the whole group when it leads one
      ::kill(pid, SIGKILL);
      ::wait4(pid, &raw, 0, &usage);
      break;
    }
    ::usleep(5000);
  }
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  m.maxRssKb = usage.ru_maxrss;
  return m;
}

// Runs the built program under /usr/bin/time, whose own child starts from a
// small process: the peak of a child spawned straight from this test would
// count this test's pages too. The run leads a process group so a hang is
// ended whole.
Measured runMeasured(const std::vector<std::string>& args, const testing::TestEnv& env,
                     const std::string& scratch) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  const std::string peakFile = scratch + "/peak";
  std::vector<std::string> texts{"/usr/bin/time",           "-f", "%M", "-o", peakFile,
                                 builtProgram("MERBIT_BIN")};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  std::vector<std::string> envTexts;
  for (const auto& [name, value] : env) envTexts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& t : envTexts) envp.push_back(t.data());
  envp.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, texts[0].c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  if (rc != 0) throw std::runtime_error("cannot start /usr/bin/time");
  Measured m = finishChild(pid, out[0], start);
  const auto peak = readFile(peakFile).value_or("");
  // time writes a note before the figure when the program died of a signal.
  const auto lastLine = peak.find_last_of('\n', peak.size() >= 2 ? peak.size() - 2 : 0);
  m.maxRssKb = std::atol(peak.c_str() + (lastLine == std::string::npos ? 0 : lastLine + 1));
  return m;
}

long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

// Runs a reader in a child of this test, so a hang or a crash is that
// child's; the child starts with this process's pages, so what counts is
// how far it grew beyond them.
Measured forkMeasured(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const long before = residentKb();
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    const std::string text = body();
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  Measured m = finishChild(pid, out[0], start);
  m.baseKb = before;
  return m;
}

// --- the hostile files ---------------------------------------------------

enum class Hostile { fifo, devZero, sparse, deep, linkToVictim, danglingLink, hardLink };

std::string name(Hostile h) {
  switch (h) {
    case Hostile::fifo:
      return "fifo";
    case Hostile::devZero:
      return "dev_zero_link";
    case Hostile::sparse:
      return "sparse_2GiB";
    case Hostile::deep:
      return "nested_300000";
    case Hostile::linkToVictim:
      return "link_to_victim";
    case Hostile::danglingLink:
      return "dangling_link";
    case Hostile::hardLink:
      return "hard_link";
  }
  return "?";
}

std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Files outside the office home that a link may point at.
struct Outside {
  std::string victim;    // a file of the user's that must stay as it is
  std::string dangling;  // where a dangling link points; must not appear
};

void plant(const std::string& path, Hostile h, const std::string& deepText, const Outside& o) {
  std::filesystem::create_directories(parentFolder(path));
  switch (h) {
    case Hostile::fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      return;
    case Hostile::devZero:
      std::filesystem::create_symlink("/dev/zero", path);
      return;
    case Hostile::sparse: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
      ::close(fd);
      return;
    }
    case Hostile::deep:
      std::ofstream(path) << deepText;
      return;
    case Hostile::linkToVictim:
      std::filesystem::create_symlink(o.victim, path);
      return;
    case Hostile::danglingLink:
      std::filesystem::create_symlink(o.dangling, path);
      return;
    case Hostile::hardLink:
      std::filesystem::create_hard_link(o.victim, path);
      return;
  }
}

void report(const std::string& row, const Measured& m) {
  const auto mb = [](long kb) { return static_cast<double>(kb) / 1000.0; };
  std::printf("hostile: %-46s %6.3f s  max RSS %6.1f MB", row.c_str(), m.seconds, mb(m.maxRssKb));
  if (m.baseKb) std::printf(" (the test process held %.1f MB)", mb(m.baseKb));
  std::printf("  status %d\n", m.status);
}

void expectBounded(const std::string& row, const Measured& m) {
  report(row, m);
  EXPECT_FALSE(m.timedOut) << row << " did not end within " << kLimit << " s";
  EXPECT_LT(m.maxRssKb - m.baseKb, kMemoryCapKb) << row;
}

// --- the modes -------------------------------------------------------------

struct ModeCase {
  std::string mode;  // a name for the row
  std::string file;  // below the office home
  Hostile hostile;
  std::vector<std::string> args;  // "@home" stands for the office home
  std::string expected;           // a regular expression over the whole output
  int status;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.mode << " " << c.file << " " << name(c.hostile);
}

const std::string kCompanyDeep = "{\"port\":" + nested(300'000) + "}";
const std::string kSetupDeep = "{\"finishedAt\":\"x\",\"a\":" + nested(300'000) + "}";
std::string swapDeep() {
  return "{\"phase\":\"opening\",\"helperPid\":" + std::to_string(::getpid()) +
         ",\"a\":" + nested(300'000) + "}";
}

class HostileModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(HostileModeTest, EndsInTimeWithItsFallbackUnderTheMemoryCap) {
  const ModeCase& c = GetParam();
  TempDir dir;
  const std::string home = dir.path() + "/home";
  const Outside outside{dir.write("victim.txt", "the user's own text\n"),
                        dir.path() + "/created-outside"};
  std::filesystem::create_directories(home);
  plant(home + "/" + c.file, c.hostile,
        c.file == "company.json" ? kCompanyDeep
        : c.file == "setup.json" ? kSetupDeep
                                 : swapDeep(),
        outside);
  auto env = baseEnv();
  env["MERBIT_HOME"] = home;
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(a == "@home" ? home : a);

  const Measured m = runMeasured(args, env, dir.path());
  expectBounded(c.mode + " " + c.file + " " + name(c.hostile), m);
  if (c.expected.starts_with('~')) {
    EXPECT_NE(m.out.find(c.expected.substr(1)), std::string::npos) << m.out.substr(0, 400);
  } else {
    EXPECT_TRUE(std::regex_match(m.out, std::regex(c.expected))) << m.out.substr(0, 400);
  }
  EXPECT_EQ(m.status, c.status);
  // A link in the home never changes what it points at or makes a file there.
  EXPECT_EQ(readFile(outside.victim), "the user's own text\n");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(outside.dangling)));
}

std::vector<ModeCase> modeCases() {
  std::vector<ModeCase> cases;
  for (const Hostile h : {Hostile::fifo, Hostile::devZero, Hostile::sparse, Hostile::deep}) {
    // Not readable or not JSON: the system picks a free port.
    cases.push_back({"server-port", "company.json", h, {"--server-port"}, "free [0-9]+\n", 0});
    // The environment of a server on a free port, never an empty one.
    cases.push_back({"server-env",
                     "company.json",
                     h,
                     {"--server-env"},
                     "PATH=[^\n]+\n(?:[A-Z_]+=[^\n]*\n){9}MERBIT_HOME=/[^\n]+\n",
                     0});
    cases.push_back(
        {"swap-busy", "rec/go-live/swap.json", h, {"--swap-busy", "@home/rec"}, "free\n", 0});
    // Setup not finished: the stopped note offers the setup log.
    cases.push_back(
        {"note-page", "setup.json", h, {"--note-page", "stopped"}, "~merbit:save-setup-log", 0});
    cases.push_back({"start-fresh",
                     "setup.json",
                     h,
                     {"--start-fresh", "0"},
                     "moved /[^\n]+/Merbit-old-19[67][0-9]-[0-9-]+\n",
                     0});
  }
  for (const auto& [h, message] : std::vector<std::pair<Hostile, std::string>>{
           {Hostile::fifo, "not a regular file"},
           {Hostile::devZero, "Too many levels of symbolic links"},
           {Hostile::linkToVictim, "Too many levels of symbolic links"},
           {Hostile::danglingLink, "Too many levels of symbolic links"},
           {Hostile::hardLink, "the lock file has other names \\(hard links\\)"}}) {
    cases.push_back(
        {"app-lock", "merbit-app.lock", h, {"--app-lock"}, "failed " + message + "\n", 2});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileModeTest, ::testing::ValuesIn(modeCases()),
                         [](const auto& p) {
                           std::string n =
                               p.param.mode + "_" + p.param.file + "_" + name(p.param.hostile);
                           for (char& ch : n) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

// --- the readers behind the window ---------------------------------------

struct ReaderCase {
  std::string name;
  std::function<void(const std::string& path)> plant;
  std::function<std::string(const std::string& path)> read;
  std::string expected;
};

void PrintTo(const ReaderCase& c, std::ostream* os) {
  *os << c.name;
}

void plantIn(const std::string& path, Hostile h, const std::string& deepText) {
  plant(path, h, deepText, Outside{"/nonexistent", "/nonexistent"});
}

// A log of hundreds of megabytes: a sparse start, then real lines.
void hugeLog(const std::string& path) {
  { std::ofstream file(path); }
  ASSERT_EQ(::truncate(path.c_str(), off_t{300} << 20), 0);
  std::ofstream file(path, std::ios::app);
  for (int i = 1; i <= 30; ++i)
    file << "line " << i << " http://127.0.0.1:1/#page=secret" << i << "\n";
}

std::string lastLines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    if (!out.empty()) out += '\n';
    out += "line ";
    out += std::to_string(i);
    out += " http://127.0.0.1:1/#page=<redacted>";
  }
  return out;
}

// Reads the defaults, then saves a change over whatever was there; the file
// must then hold exactly the change.
std::string defaultsReadAndSave(const std::string& path) {
  const UserDefaults defaults(path);
  std::string out = defaults.read().dump();
  defaults.update([](nlohmann::json& object) { object["frame"] = "1 2 3 4"; });
  return out + " " + readFile(path).value_or("(unreadable)");
}

class HostileReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(HostileReaderTest, EndsInTimeWithItsFallbackUnderTheMemoryCap) {
  TempDir dir;
  const std::string path = dir.path() + "/file";
  GetParam().plant(path);
  const auto read = GetParam().read;
  const Measured m = forkMeasured([&] { return read(path); });
  expectBounded(GetParam().name, m);
  EXPECT_EQ(m.status, 0);
  EXPECT_EQ(m.out, GetParam().expected);
}

std::vector<ReaderCase> readerCases() {
  const auto tail = [](const std::string& path) { return logTail(path); };
  const std::string saved = "{} {\"frame\":\"1 2 3 4\"}\n";
  std::vector<ReaderCase> cases{
      {"log_tail_fifo", [](const std::string& p) { plantIn(p, Hostile::fifo, ""); }, tail,
       "(no log)"},
      {"log_tail_dev_zero_link", [](const std::string& p) { plantIn(p, Hostile::devZero, ""); },
       tail, "(no log)"},
      {"log_tail_300MB", hugeLog, tail, lastLines(11, 30)},
      // One line of 8 MB: its end is no tail, and its start may hold a pass.
      {"log_tail_one_long_line",
       [](const std::string& p) {
         std::ofstream(p) << "start #page=" << std::string(8 << 20, 's') << " end";
       },
       tail, ""},
  };
  for (const Hostile h : {Hostile::fifo, Hostile::devZero, Hostile::sparse, Hostile::deep}) {
    cases.push_back(
        {"user_defaults_" + name(h),
         [h](const std::string& p) { plantIn(p, h, "{\"a\":" + nested(100'000) + "}"); },
         defaultsReadAndSave, saved});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileReaderTest, ::testing::ValuesIn(readerCases()),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace merbit
