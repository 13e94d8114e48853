// The page bridge: every row, every sender check and malformed bodies.
#include "app/server/office_server.hpp"
#include "app/shell/tests/app_scenario.hpp"

namespace merbit::testing {
namespace {

// The reply to a request that is refused or malformed: a null path.
const nlohmann::json kEmpty = {{"path", nullptr}};

class BridgeTest : public AppScenario {
 protected:
  // Each test starts with the office page loaded, so the default sender is a real office URL.
  void SetUp() override {
    launch();
    ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  }
};

TEST_F(BridgeTest, SenderChecks) {
  const nlohmann::json keep = {{"type", "keepRunning"}, {"on", true}};
  // A sub-frame, another site, and the right host on another port are all refused in the same way.
  EXPECT_EQ(bridge(keep, /*mainFrame=*/false), kEmpty);
  EXPECT_EQ(bridge(keep, true, "https://example.com/"), kEmpty);
  EXPECT_EQ(bridge(keep, true, "http://127.0.0.1:1/"), kEmpty);
  EXPECT_EQ(bridge("not an object"), kEmpty);
  BridgeMessage noSender{true, std::nullopt, keep};
  std::optional<nlohmann::json> answer;
  // answer is checked without waiting, so a message with no sender is refused on the spot.
  // keepRunning staying off shows that none of these requests took effect.
  ui->receive(noSender, [&](nlohmann::json reply) { answer = reply; });
  EXPECT_EQ(answer, kEmpty);
  EXPECT_FALSE(ui->keepRunning());
}

struct RowCase {
  std::string name;
  nlohmann::json body;
  nlohmann::json reply;
};

// gtest then prints the case name rather than the raw bytes of the struct.
void PrintTo(const RowCase& c, std::ostream* os) {
  *os << c.name;
}

class BridgeRowTest : public BridgeTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(BridgeRowTest, AnswersFromAnOfficePage) {
  EXPECT_EQ(bridge(GetParam().body), GetParam().reply);
}

// The lambda names each instantiated test after its RowCase name.
INSTANTIATE_TEST_SUITE_P(
    Table, BridgeRowTest,
    ::testing::Values(
        RowCase{"no_type", {{"on", true}}, kEmpty},
        RowCase{"unknown_type", {{"type", "format"}}, kEmpty},
        RowCase{"type_not_text", {{"type", 7}}, kEmpty},
        RowCase{"keep_running_without_on", {{"type", "keepRunning"}}, kEmpty},
        RowCase{"keep_running_on_as_text", {{"type", "keepRunning"}, {"on", "true"}}, kEmpty},
        // Source mode leaves the login item alone and answers "ok".
        RowCase{"keep_running", {{"type", "keepRunning"}, {"on", true}}, {{"loginItem", "ok"}}},
        RowCase{"start_office_not_hand_over", {{"type", "startOffice"}}, {{"ok", false}}},
        RowCase{"notify_switch_unset", {{"type", "notifySwitch"}}, {{"on", false}}},
        RowCase{"notify_switch_set", {{"type", "notifySwitch"}, {"on", true}}, {{"on", true}}},
        RowCase{"notify_without_tag", {{"type", "notify"}, {"title", "t"}}, kEmpty},
        RowCase{"notify", {{"type", "notify"}, {"title", "t"}, {"tag", "a"}}, {{"ok", true}}},
        RowCase{
            "notify_empty_tag", {{"type", "notify"}, {"title", "t"}, {"tag", ""}}, {{"ok", false}}},
        RowCase{"notify_permission", {{"type", "notifyPermission"}}, {{"state", "unknown"}}},
        RowCase{"notify_permission_ask",
                {{"type", "notifyPermission"}, {"ask", true}},
                {{"state", "granted"}}},
        RowCase{"save_look_without_text", {{"type", "saveLook"}, {"name", "a"}}, kEmpty},
        RowCase{"save_look_cancelled",
                {{"type", "saveLook"}, {"name", "a"}, {"text", "{}"}},
                {{"saved", false}}},
        RowCase{"pick_folder_cancelled", {{"type", "pickFolder"}}, kEmpty},
        RowCase{"pick_paths_cancelled",
                {{"type", "pickPaths"}},
                {{"picks", nlohmann::json::array()}, {"refused", nlohmann::json::array()}}},
        RowCase{"mac_access_without_row", {{"type", "macAccess"}}, nullptr},
        RowCase{"mac_access_unknown_row", {{"type", "macAccess"}, {"row", "attic"}}, nullptr},
        RowCase{"mac_access_noted", {{"type", "macAccessNoted"}}, {{"ok", true}}},
        RowCase{"open_privacy_settings", {{"type", "openPrivacySettings"}}, {{"ok", false}}}),
    [](const auto& p) { return p.param.name; });

TEST_F(BridgeTest, NotifySwitchKeepsTheStoredValueWithoutOn) {
  EXPECT_EQ(bridge({{"type", "notifySwitch"}, {"on", true}}), (nlohmann::json{{"on", true}}));
  // An "on" that is not a boolean leaves the stored true in place and returns it.
  EXPECT_EQ(bridge({{"type", "notifySwitch"}, {"on", "no"}}), (nlohmann::json{{"on", true}}));
  EXPECT_EQ(bridge({{"type", "notifySwitch"}, {"on", false}}), (nlohmann::json{{"on", false}}));
}

TEST_F(BridgeTest, SaveSetupLogRefusesOtherPages) {
  // A page that is not the office gets saved: false rather than the empty reply.
  EXPECT_EQ(bridge({{"type", "saveSetupLog"}}, true, "https://example.com/"),
            (nlohmann::json{{"saved", false}}));
}

TEST_F(BridgeTest, MacAccessAnswersForARow) {
  // dir.path() is HOME, so this Desktop folder is the one the desktop row reads; the row answers
  // "allowed".
  std::filesystem::create_directories(dir.path() + "/Desktop");
  const auto reply = bridge({{"type", "macAccess"}, {"row", "desktop"}});
  EXPECT_EQ(reply["row"], "desktop");
  EXPECT_EQ(reply["result"], "allowed");
  const auto kept = bridge({{"type", "macAccessKept"}});
  EXPECT_EQ(kept["words"]["desktop"], "allowed");
  EXPECT_EQ(kept["afterUpdate"], false);
  const auto rows = bridge({{"type", "macAccessRows"}});
  EXPECT_TRUE(rows["rows"].is_array());
  EXPECT_EQ(rows["adHoc"], true);
}

using NoNotificationCenterTest = AppScenario;

TEST_F(NoNotificationCenterTest, NotificationRequestsGetTheEmptyReply) {
  launch(/*withNotifications=*/false);
  ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  // With no notification centre, the permission question gets the empty reply, while notify
  // answers ok: false.
  EXPECT_EQ(bridge({{"type", "notifyPermission"}}), kEmpty);
  EXPECT_EQ(bridge({{"type", "notify"}, {"title", "t"}, {"tag", "a"}}),
            (nlohmann::json{{"ok", false}}));
}

}  // namespace
}  // namespace merbit::testing
