// The note pages printed byte for byte, in both languages, before and after
// setup, and the start-fresh mode's renames.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/cpp/program.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

using testing::baseEnv;
using testing::builtProgram;
using testing::RunningProgram;
using testing::runProgram;
using testing::TempDir;

// Everything from the end of the lang attribute's value up to the first paragraph. It closes the
// quote opened in page(), and it must match the program byte for byte, including each newline
// inside the style block.
const std::string kHead =
    "\"><head><meta charset=\"utf-8\"><style>\n"
    "body { margin: 0; height: 100vh; display: grid; place-items: center; background: #f8ece0;\n"
    "  color: #3a3230; font: 16px ui-rounded, system-ui, -apple-system, sans-serif; }\n"
    "main { max-width: 420px; padding: 24px; text-align: center; }\n"
    "a { color: #3a3230; font-weight: 700; }\n"
    ".small { font-size: 14px; margin-top: -8px; }\n"
    ".detail { font-size: 14px; overflow-wrap: anywhere; }\n"
    "</style></head><body><main><p>";

// Builds an expected page: lang is spliced into the html tag, then comes the head, then body,
// which must bring its own </p> and any link paragraphs. For example, page("en", "Hi</p>") ends
// with "<p>Hi</p></main></body></html>\n".
std::string page(const std::string& lang, const std::string& body) {
  return "<!doctype html><html lang=\"" + lang + kHead + body + "</main></body></html>\n";
}

// The two links that the rows below append to each English page reporting a stop or failure,
// always in this order.
const std::string kEnLinks =
    "<p><a href=\"merbit:start-again\">Try again</a></p>"
    "<p><a href=\"merbit:show-log\">Show the log</a></p>";
// The setup-log link and its note. The rows add it only while setup is unfinished, as with stopped
// and no setup file, and leave it out once finishedAt is present.
const std::string kEnSave =
    "<p><a href=\"merbit:save-setup-log\">Save the setup log</a></p>"
    "<p class=\"small\">Send this file to the person who gave you Merbit.</p>";
// Turkish counterparts of the two links, with the same hrefs.
const std::string kTrLinks =
    "<p><a href=\"merbit:start-again\">Tekrar dene</a></p>"
    "<p><a href=\"merbit:show-log\">Kaydı göster</a></p>";
const std::string kTrSave =
    "<p><a href=\"merbit:save-setup-log\">Kurulum kaydını kaydet</a></p>"
    "<p class=\"small\">Bu dosyayı sana Merbit'i veren kişiye gönder.</p>";
// The reason line expected on the updateFailed page in both languages. It stays English and shows
// <, > and & as entities, so the reason is HTML-escaped before it is inserted.
const std::string kReasonDetail =
    "<p class=\"detail\">The Merbit update did not finish: &lt;b&gt;/Users/a &amp; b&lt;/b&gt; is "
    "in the way. Your records stay where they were.</p>";

// One note-page run: the mode name, the setup.json text, the LANG value, and the whole expected
// page.
struct NoteCase {
  std::string name;
  std::string setupJson;  // empty: no setup file
  std::string language;   // LANG of the run
  std::string expected;
};

// Names a failing row by mode, language and the first 40 characters of its setup file, enough to
// tell the rows apart without printing long JSON.
void PrintTo(const NoteCase& c, std::ostream* os) {
  *os << c.name << " " << c.language << " " << c.setupJson.substr(0, 40);
}

class NotePageTest : public ::testing::TestWithParam<NoteCase> {};

TEST_P(NotePageTest, PrintsThePageByteForByte) {
  TempDir home;
  const auto& c = GetParam();
  // An empty setupJson leaves the home without setup.json, so the system's language decides and
  // setup counts as unfinished.
  if (!c.setupJson.empty()) home.write("setup.json", c.setupJson);
  auto env = baseEnv();
  env["MERBIT_HOME"] = home.path();
  // Set per row, so each row decides on its own whether the file's language or the system's wins.
  env["LANG"] = c.language;
  const auto result = runProgram(builtProgram("MERBIT_BIN"), {"--note-page", c.name}, env);
  EXPECT_EQ(result.out, c.expected);
  EXPECT_EQ(result.status, 0);
}

// The presence of finishedAt marks setup as done, and its value is not checked: kTurkishFinished's
// empty string also counts as done.
const std::string kFinished = R"({"finishedAt": "2026-01-01T00:00:00Z"})";
const std::string kTurkishSetup = R"({"language": "tr"})";
const std::string kTurkishFinished = R"({"language": "tr", "finishedAt": ""})";

// Here setup.json text that is not JSON is ignored and LANG decides. en_TR.UTF-8 still gives
// English, so only the language part of LANG matters, not the territory.
INSTANTIATE_TEST_SUITE_P(
    English, NotePageTest,
    ::testing::Values(
        NoteCase{"starting", "", "en_US.UTF-8", page("en", "Starting the office…</p>")},
        NoteCase{
            "updating", "", "en_US.UTF-8",
            page("en", "Updating your office. With big folders this can take a few minutes.</p>")},
        NoteCase{
            "stopped", "", "en_US.UTF-8",
            page("en", "The office stopped. The log has the reason.</p>" + kEnLinks + kEnSave)},
        NoteCase{"stopped", kFinished, "en_US.UTF-8",
                 page("en", "The office stopped. The log has the reason.</p>" + kEnLinks)},
        NoteCase{"noAnswer", kFinished, "en_US.UTF-8",
                 page("en",
                      "The office has not answered yet. It opens here by itself when it does. The "
                      "log has more.</p>" +
                          kEnLinks)},
        NoteCase{"notStarted", kFinished, "en_US.UTF-8",
                 page("en", "The office could not start. The log has more.</p>" + kEnLinks)},
        NoteCase{"badPort", kFinished, "en_US.UTF-8",
                 page("en",
                      "company.json names a port the office cannot use. A port is a whole number "
                      "from 1024 to 65535.</p>" +
                          kEnLinks)},
        NoteCase{"portTaken", "", "en_US.UTF-8",
                 page("en",
                      "Another program holds the office's port (4190). Stop that program, then try "
                      "again.</p>" +
                          kEnLinks + kEnSave)},
        NoteCase{
            "updateFailed", "", "en_US.UTF-8",
            page("en", "The office update did not finish. Your records stay where they were.</p>" +
                           kReasonDetail + kEnLinks +
                           "<p><a href=\"merbit:start-fresh\">Start fresh</a></p>" + kEnSave)},
        // The file's language is compared exactly; the system's is not.
        NoteCase{"starting", R"({"language": "TR"})", "en_US.UTF-8",
                 page("en", "Starting the office…</p>")},
        NoteCase{"starting", "not json", "en_US.UTF-8", page("en", "Starting the office…</p>")},
        NoteCase{"starting", "", "en_TR.UTF-8", page("en", "Starting the office…</p>")}));

// A file naming tr wins over an English LANG, and with LANG=C only the file decides. When the
// file's language is the number 7 it names no language, so LANG decides, and TR_tr then gives
// Turkish; the system's language is matched without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Turkish, NotePageTest,
    ::testing::Values(
        NoteCase{"starting", kTurkishSetup, "en_US.UTF-8", page("tr", "Ofisi açıyorum…</p>")},
        NoteCase{"starting", "", "tr_TR.UTF-8", page("tr", "Ofisi açıyorum…</p>")},
        // A language the file names decides, even when it is not exactly "tr".
        NoteCase{"starting", R"({"language": "TR"})", "TR_tr",
                 page("en", "Starting the office…</p>")},
        NoteCase{"starting", R"({"language": 7})", "TR_tr", page("tr", "Ofisi açıyorum…</p>")},
        NoteCase{"starting", R"({"language": "en"})", "tr_TR.UTF-8",
                 page("en", "Starting the office…</p>")},
        NoteCase{"updating", kTurkishSetup, "C",
                 page("tr",
                      "Ofisini güncelliyorum. Büyük klasörlerde birkaç dakika "
                      "sürebilir.</p>")},
        NoteCase{"stopped", kTurkishSetup, "C",
                 page("tr", "Ofis durdu. Nedeni kayıtta yazıyor.</p>" + kTrLinks + kTrSave)},
        NoteCase{"noAnswer", kTurkishFinished, "C",
                 page("tr",
                      "Ofis henüz yanıt vermedi. Yanıt verince burada kendiliğinden açılır. "
                      "Kayıtta daha fazlası var.</p>" +
                          kTrLinks)},
        NoteCase{"notStarted", kTurkishFinished, "C",
                 page("tr", "Ofis başlayamadı. Kayıtta daha fazlası var.</p>" + kTrLinks)},
        NoteCase{"badPort", kTurkishFinished, "C",
                 page("tr",
                      "company.json ofis için kullanılamayan bir port yazıyor. Port, 1024 ile "
                      "65535 arasında bir tam sayıdır.</p>" +
                          kTrLinks)},
        NoteCase{"portTaken", kTurkishFinished, "C",
                 page("tr",
                      "Ofisin portunu (4190) başka bir program kullanıyor. O programı durdur, "
                      "sonra tekrar dene.</p>" +
                          kTrLinks)},
        NoteCase{"updateFailed", kTurkishFinished, "C",
                 page("tr", "Ofisin güncellemesi bitmedi. Kayıtların olduğu yerde duruyor.</p>" +
                                kReasonDetail + kTrLinks +
                                "<p><a href=\"merbit:start-fresh\">Baştan başla</a></p>")}));

TEST(NotePageTest, LanguageVariableComesBeforeTheLocale) {
  TempDir home;
  auto env = baseEnv();
  env["MERBIT_HOME"] = home.path();
  env["LANG"] = "en_US.UTF-8";
  // With tr first in LANGUAGE the page is Turkish, although LANG names English.
  env["LANGUAGE"] = "tr:en";
  EXPECT_EQ(runProgram(builtProgram("MERBIT_BIN"), {"--note-page", "starting"}, env).out,
            page("tr", "Ofisi açıyorum…</p>"));
}

TEST(NotePageTest, OversizedSetupFileFallsBackToTheSystemLanguage) {
  TempDir home;
  // Exactly one million bytes: a valid object padded with blanks.
  std::string big = R"({"language": "tr", "finishedAt": "x"})";
  // The expected English page still carries the setup-log link. So the oversized file is ignored
  // as a whole: neither its language nor its finishedAt is taken.
  big.append(1'000'000 - big.size(), ' ');
  home.write("setup.json", big);
  auto env = baseEnv();
  env["MERBIT_HOME"] = home.path();
  env["LANG"] = "en_US.UTF-8";
  EXPECT_EQ(runProgram(builtProgram("MERBIT_BIN"), {"--note-page", "stopped"}, env).out,
            page("en", "The office stopped. The log has the reason.</p>" + kEnLinks + kEnSave));
}

// Start fresh moves the office home beside itself under a dated name.
TEST(StartFreshModeTest, TakesTheFirstFreeName) {
  TempDir parent;
  const std::string home = parent.path() + "/Merbit";
  parent.write("Merbit/records/a.txt", "kept");
  auto env = baseEnv();
  // The trailing slash must not change the result: the moved folder is still named from Merbit and
  // placed beside it.
  env["MERBIT_HOME"] = home + "/";
  // UTC with seconds 0 gives the 1970-01-01-0000 part of the name.
  env["TZ"] = "UTC";
  const std::string base = parent.path() + "/Merbit-old-1970-01-01-0000";
  std::filesystem::create_directory(base);
  // The bare name and the suffixes -2 through -5 exist, so the first free name is -6.
  for (int n = 2; n <= 5; ++n) std::filesystem::create_directory(base + "-" + std::to_string(n));
  const auto result = runProgram(builtProgram("MERBIT_BIN"), {"--start-fresh", "0"}, env);
  EXPECT_EQ(result.out, "moved " + base + "-6\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(std::filesystem::exists(base + "-6/records/a.txt"));
  // The home is left in place as an empty folder once its contents have moved.
  EXPECT_TRUE(std::filesystem::is_directory(home));
  EXPECT_TRUE(std::filesystem::is_empty(home));
}

TEST(StartFreshModeTest, UsesTheLocalTimeZoneAndADanglingLinkCountsAsTaken) {
  TempDir parent;
  const std::string home = parent.path() + "/Merbit";
  std::filesystem::create_directory(home);
  auto env = baseEnv();
  env["MERBIT_HOME"] = home;
  env["TZ"] = "Europe/Istanbul";  // UTC+2 in 1970
  // Local time on 1970-01-01 at 02:00 gives the 0200 part of the name.
  const std::string base = parent.path() + "/Merbit-old-1970-01-01-0200";
  // A link to a missing target still occupies the name, so the run takes the next suffix, -2.
  std::filesystem::create_symlink("/nonexistent", base);
  const auto result = runProgram(builtProgram("MERBIT_BIN"), {"--start-fresh", "0"}, env);
  EXPECT_EQ(result.out, "moved " + base + "-2\n");
}

TEST(StartFreshModeTest, FailuresNameTheReasonInTheOfficeLanguage) {
  TempDir parent;
  auto env = baseEnv();
  // A home that does not exist makes the move fail with no such file. The system's message stays
  // English, while the sentence around it follows LANG.
  env["MERBIT_HOME"] = parent.path() + "/missing";
  env["LANG"] = "en_US.UTF-8";
  const auto bin = builtProgram("MERBIT_BIN");
  // With no seconds argument the mode still runs and fails at the move.
  auto result = runProgram(bin, {"--start-fresh"}, env);
  EXPECT_EQ(result.out,
            "fail: The old office could not be set aside: No such file or directory. Nothing "
            "changed.\n");
  EXPECT_EQ(result.status, 1);
  env["LANG"] = "tr_TR.UTF-8";
  // A seconds value that is not a number is not a usage error here; the run goes on to the move
  // and fails the same way, now in Turkish.
  result = runProgram(bin, {"--start-fresh", "x"}, env);
  EXPECT_EQ(result.out,
            "fail: Eski ofis bir kenara konamadı: No such file or directory. Hiçbir şey "
            "değişmedi.\n");
}

// A set-up office home (its company file) and the environment that names it,
// with dates in UTC.
testing::TestEnv setUpOfficeHome(const TempDir& parent, const std::string& home) {
  // The path is written relative to parent using the home's last name, so the home must sit
  // directly inside parent.
  parent.write(std::filesystem::path(home).filename().string() + "/company.json", "{}");
  auto env = baseEnv();
  env["MERBIT_HOME"] = home;
  // UTC, so that seconds 0 name 1970-01-01-0000.
  env["TZ"] = "UTC";
  return env;
}

TEST(StartFreshModeTest, AHomeARunningCopyHoldsStaysWhereItIs) {
  TempDir parent;
  const std::string home = parent.path() + "/Merbit";
  const auto env = setUpOfficeHome(parent, home);
  const auto bin = builtProgram("MERBIT_BIN");
  // The --app-lock copy prints held once it holds the home's lock. Reading that line first makes
  // sure the lock is taken before start-fresh runs.
  RunningProgram running(bin, {"--app-lock"}, env);
  ASSERT_EQ(running.readLine(), "held\n");
  const auto refused = runProgram(bin, {"--start-fresh", "0"}, env);
  // The refusal names the holder's process id, and status 1 leaves the home untouched.
  EXPECT_EQ(refused.out, "fail: busy " + std::to_string(running.pid()) + "\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(std::filesystem::exists(home + "/company.json"));
  // Nothing moved: no dated folder appears.
  EXPECT_FALSE(std::filesystem::exists(parent.path() + "/Merbit-old-1970-01-01-0000"));
  // Once that copy has quit, the home moves.
  EXPECT_EQ(running.finish().status, 0);
  // With the holder gone, the same command moves the home under the bare dated name.
  const auto moved = runProgram(bin, {"--start-fresh", "0"}, env);
  EXPECT_EQ(moved.out, "moved " + parent.path() + "/Merbit-old-1970-01-01-0000\n");
  EXPECT_TRUE(std::filesystem::exists(parent.path() + "/Merbit-old-1970-01-01-0000/company.json"));
}

TEST(StartFreshModeTest, AllNamesTakenChangesNothing) {
  TempDir parent;
  const std::string home = parent.path() + "/Merbit";
  std::filesystem::create_directory(home);
  auto env = baseEnv();
  env["MERBIT_HOME"] = home;
  env["TZ"] = "UTC";
  const std::string base = parent.path() + "/Merbit-old-1970-01-01-0000";
  std::filesystem::create_directory(base);
  // The bare name and -2 through -999 are all taken, and the run fails, so no suffix past -999 is
  // tried.
  for (int n = 2; n <= 999; ++n) std::filesystem::create_directory(base + "-" + std::to_string(n));
  const auto result = runProgram(builtProgram("MERBIT_BIN"), {"--start-fresh", "0"}, env);
  EXPECT_EQ(result.out, "fail: No free name for the old office was found. Nothing changed.\n");
  EXPECT_TRUE(std::filesystem::is_directory(home));
}

// Seconds no calendar date can name are a malformed command line: nothing moves.
TEST(StartFreshModeTest, ADateBeyondTheCalendarIsAUsageError) {
  TempDir parent;
  const std::string home = parent.path() + "/Merbit";
  const auto env = setUpOfficeHome(parent, home);
  const auto bin = builtProgram("MERBIT_BIN");
  // Each value is not finite, too large for the calendar, or one second past 253402300799, which
  // the run below still names as 9999-12-31 23:59 in UTC.
  for (const std::string seconds : {"1e300", "-1e300", "1e17", "253402300800", "inf", "nan"}) {
    const auto result = runProgram(bin, {"--start-fresh", seconds}, env);
    EXPECT_EQ(result.out, "usage: Merbit --start-fresh [<seconds since 1970>]\n") << seconds;
    EXPECT_EQ(result.status, 2) << seconds;
    // The home's company.json is still there after every rejected run.
    EXPECT_TRUE(std::filesystem::exists(home + "/company.json")) << seconds;
  }
  // The last minute of year 9999 still has a name.
  const auto last = runProgram(bin, {"--start-fresh", "253402300799"}, env);
  EXPECT_EQ(last.out, "moved " + parent.path() + "/Merbit-old-9999-12-31-2359\n");
  EXPECT_EQ(last.status, 0);
}

}  // namespace
}  // namespace merbit
