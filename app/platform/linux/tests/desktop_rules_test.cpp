// Desktop rules that need no display: the saved window frame, the autostart
// entry and the second-open socket name.
#include <gtest/gtest.h>

#include "app/platform/linux/autostart_item.hpp"
#include "app/platform/linux/window_frame.hpp"
#include "app/recovery/second_open_socket.hpp"
#include "app/util/files.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

// Checks, with no display, the pure desktop rules: turning a window frame to and from JSON and
// choosing which frame to save, where the autostart entry lives and how its Exec line quotes the
// executable, how AutostartItem writes, recognises and removes that entry, and that the
// second-open socket name tracks the home and the user. Each test calls the functions directly on
// literal inputs; the autostart tests work in a TempDir because they touch real files.
TEST(WindowFrame, RoundTripsAndGrowsToTheMinimum) {
  const WindowFrame frame{40, -20, 900, 700};
  EXPECT_EQ(frameFromJson(frameJson(frame)), frame);
  // A 100 by 100 frame grows to kWindowMinWidth by kWindowMinHeight, and its position is kept.
  EXPECT_EQ(frameFromJson({{"x", 0}, {"y", 0}, {"width", 100}, {"height", 100}}),
            (WindowFrame{0, 0, kWindowMinWidth, kWindowMinHeight}));
}

TEST(WindowFrame, RefusesWhatItDidNotSave) {
  // Each input is refused: null, a string, an empty object, a missing height, a fractional x, a
  // zero width, and an x of 1e12.
  for (const auto& stored : {nlohmann::json(), nlohmann::json("x"), nlohmann::json::object(),
                             nlohmann::json{{"x", 1}, {"y", 2}, {"width", 800}},
                             nlohmann::json{{"x", 1.5}, {"y", 2}, {"width", 800}, {"height", 600}},
                             nlohmann::json{{"x", 1}, {"y", 2}, {"width", 0}, {"height", 600}},
                             nlohmann::json{{"x", 1e12}, {"y", 2}, {"width", 8}, {"height", 6}}}) {
    EXPECT_FALSE(frameFromJson(stored)) << stored.dump();
  }
}

TEST(WindowFrame, WithoutAKnownPositionKeepsTheStoredOneOrSavesNothing) {
  const WindowFrame measured{0, 0, 900, 700};
  const WindowFrame stored{120, 80, 1280, 820};
  // With a known position (true), the measured frame is saved as it is.
  EXPECT_EQ(frameToSave({30, 40, 900, 700}, stored, true), (WindowFrame{30, 40, 900, 700}));
  // Without one, the measured 900 by 700 size is saved at the stored 120, 80 position.
  EXPECT_EQ(frameToSave(measured, stored, false), (WindowFrame{120, 80, 900, 700}));
  EXPECT_EQ(frameToSave(measured, std::nullopt, false), std::nullopt);
}

TEST(Autostart, PathFollowsXdgConfigHome) {
  EXPECT_EQ(autostartPath("/c", "/home/u"), "/c/autostart/net.merbit.app.desktop");
  // An empty config home falls back to .config under the home, and so does the relative one below.
  EXPECT_EQ(autostartPath("", "/home/u"), "/home/u/.config/autostart/net.merbit.app.desktop");
  EXPECT_EQ(autostartPath("relative", "/home/u"),
            "/home/u/.config/autostart/net.merbit.app.desktop");
}

TEST(Autostart, QuotesTheExecutableForTheExecKey) {
  const struct {
    std::string path;
    std::string exec;
  } cases[] = {
      {"/opt/Merbit.app/Contents/MacOS/Merbit", R"(Exec="/opt/Merbit.app/Contents/MacOS/Merbit")"},
      {"/home/u/My Apps/Merbit", R"(Exec="/home/u/My Apps/Merbit")"},
      {"/a/$HOME/`x`/\"q\"/b\\c", R"(Exec="/a/\\$HOME/\\`x\\`/\\"q\\"/b\\\\c")"},
      {"/a/100%/Merbit", R"(Exec="/a/100%%/Merbit")"},
  };
  // Inside the quotes, $, backquote, quote and backslash each get a backslash, which the entry
  // format then doubles, so $ becomes \\$ and one backslash becomes four; % is doubled to %%.
  for (const auto& c : cases) {
    const std::string entry = autostartEntry(c.path);
    // The Exec line must stand on its own line, and the entry must open with the header and the
    // Type line.
    EXPECT_NE(entry.find("\n" + c.exec + "\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
  }
}

TEST(Autostart, RegistersAndUnregistersTheFile) {
  testing::TempDir dir;
  const std::string path = autostartPath(dir.path() + "/config", "/nowhere");
  AutostartItem item(path, "/opt/Merbit.app/Contents/MacOS/Merbit");
  EXPECT_FALSE(item.enabled());
  item.registerItem();
  EXPECT_TRUE(item.enabled());
  // The written file is exactly autostartEntry for the same executable.
  EXPECT_EQ(readFile(path), autostartEntry("/opt/Merbit.app/Contents/MacOS/Merbit"));
  // An entry of another copy of the app is not this copy's login item.
  AutostartItem other(path, "/elsewhere/Merbit");
  EXPECT_FALSE(other.enabled());
  item.unregisterItem();
  EXPECT_FALSE(item.enabled());
  EXPECT_FALSE(readFile(path));
  item.unregisterItem();  // already gone: no error
}

TEST(Autostart, ARewrittenOrForeignEntryIsPresentButNotEnabled) {
  testing::TempDir dir;
  const std::string path = autostartPath(dir.path() + "/config", "/nowhere");
  AutostartItem item(path, "/opt/Merbit.app/Contents/MacOS/Merbit");
  EXPECT_FALSE(item.present());
  // A startup-apps tool's rewrite, and the entry of a moved app folder.
  for (const std::string& text :
       {autostartEntry("/opt/Merbit.app/Contents/MacOS/Merbit") + "Hidden=false\n",
        autostartEntry("/old/place/Merbit.app/Contents/MacOS/Merbit"), std::string()}) {
    dir.write("config/autostart/net.merbit.app.desktop", text);
    // present holds for any file at the path, even an empty one, while enabled needs the exact
    // entry for this executable.
    EXPECT_TRUE(item.present());
    EXPECT_FALSE(item.enabled());
    item.unregisterItem();
    EXPECT_FALSE(item.present());
  }
}

TEST(Autostart, RegisterFailsWithTheReason) {
  testing::TempDir dir;
  // A plain file named config stands where the folder must be created, so registering throws and
  // nothing becomes enabled.
  dir.write("config", "a file where the folder should be");
  AutostartItem item(autostartPath(dir.path() + "/config", "/nowhere"), "/x/Merbit");
  EXPECT_THROW(item.registerItem(), std::runtime_error);
  EXPECT_FALSE(item.enabled());
}

TEST(SecondOpenName, DependsOnTheHomeAndTheUser) {
  EXPECT_EQ(secondOpenSocketName("/h/a", 0), secondOpenSocketName("/h/a", 0));
  EXPECT_NE(secondOpenSocketName("/h/a", 0), secondOpenSocketName("/h/b", 0));
  EXPECT_NE(secondOpenSocketName("/h/a", 0), secondOpenSocketName("/h/a", 1000));
  // The name stays under 100 characters, short enough for a Unix socket address.
  EXPECT_LT(secondOpenSocketName("/h/a", 0).size(), 100u);
}

}  // namespace
}  // namespace merbit
