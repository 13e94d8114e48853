// The desktop's own services on a private D-Bus session, under whatever
// display with_display.sh gives: whether status items are drawn (a test
// StatusNotifierWatcher with and without a host), notifications as plain
// text and from a service that starts late, and alerts closed without an
// answer.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "app/platform/linux/desktop_notifications.hpp"
#include "app/platform/linux/file_panels.hpp"
#include "app/platform/linux/gtk_alerts.hpp"
#include "app/platform/linux/status_icon.hpp"
#include "desktop_fixture.hpp"
#include "fake_notifications.hpp"
#include "fake_status_watcher.hpp"

namespace merbit {
namespace {

using testing::spinFor;
using testing::spinUntil;

TEST(StatusHosts, ItemsAreOnThePanelOnlyWithAWatcherThatHasAHost) {
  testing::TempDir dir;
  int changes = 0;
  StatusHostWatch watch([&](bool) { ++changes; });
  StatusIcon icon(dir.path(), StatusActions{});
  icon.show(true);
  spinFor(0.3);
  EXPECT_FALSE(watch.hostThere());  // no watcher on the bus at all
  EXPECT_FALSE(icon.onPanel());
  {
    testing::FakeStatusWatcher watcher(/*host=*/false);
    ASSERT_TRUE(spinUntil([&] { return watcher.owned(); }, 5));
    spinFor(0.3);
    EXPECT_FALSE(watch.hostThere());  // a watcher without a host draws nothing
    watcher.setHost(true);
    ASSERT_TRUE(spinUntil([&] { return watch.hostThere() && icon.onPanel(); }, 5));
    // The item registers itself once a watcher is there.
    ASSERT_TRUE(spinUntil([&] { return !watcher.items.empty(); }, 5));
    watcher.setHost(false);
    ASSERT_TRUE(spinUntil([&] { return !watch.hostThere(); }, 5));
    watcher.setHost(true);
    ASSERT_TRUE(spinUntil([&] { return watch.hostThere(); }, 5));
  }
  // The panel goes away with its watcher.
  ASSERT_TRUE(spinUntil([&] { return !watch.hostThere() && !icon.onPanel(); }, 5));
  EXPECT_EQ(changes, 4);
}

TEST(StatusHosts, AWatcherWithAHostThatStartsLaterIsFound) {
  StatusHostWatch watch;
  spinFor(0.2);
  EXPECT_FALSE(watch.hostThere());
  testing::FakeStatusWatcher watcher(/*host=*/true);
  ASSERT_TRUE(spinUntil([&] { return watch.hostThere(); }, 5));
}

TEST(StatusIcon, UsesTheSymbolicIconFromTheAppFolder) {
  testing::TempDir dir;
  EXPECT_FALSE(symbolicIconFolder(dir.path()));
  dir.write("icons/merbit-status-symbolic.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  EXPECT_EQ(symbolicIconFolder(dir.path()), dir.path() + "/icons");
  StatusIcon icon(dir.path(), StatusActions{});
  icon.show(false);
  EXPECT_TRUE(icon.present());
}

// With no host the indicator falls back to a tray icon that looks for the
// icon folder in the default theme's search path; a missing folder made it
// read past the list's end and crash a few main-loop turns later.
TEST(StatusIcon, WithoutAHostTheIconFolderStaysInTheThemeSearchPath) {
  testing::TempDir dir;
  dir.write("icons/merbit-status-symbolic.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  const std::string folder = dir.path() + "/icons";
  const auto inSearchPath = [&] {
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &paths, &count);
    const bool there = std::find(paths, paths + count, folder) != paths + count;
    g_strfreev(paths);
    return there;
  };
  StatusIcon icon(dir.path(), StatusActions{});
  for (const bool checked : {true, false, true}) {  // each show sets the folder again
    icon.show(checked);
    spinFor(0.5);
    EXPECT_TRUE(inSearchPath());
  }
  icon.remove();
  spinFor(0.2);
}

// The shipped icon is symbolic: one flat colour the panel replaces with its
// own, no raster, no fixed black that vanishes on a dark panel.
TEST(StatusIcon, TheShippedSymbolicIconIsAnSvgThatGtkLoads) {
  const std::string file = std::string(PACKAGING_DIR) + "/merbit-status-symbolic.svg";
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file_at_size(file.c_str(), 32, 32, &error);
  ASSERT_NE(image, nullptr) << (error ? error->message : "");
  g_object_unref(image);
  gchar* text = nullptr;
  ASSERT_TRUE(g_file_get_contents(file.c_str(), &text, nullptr, nullptr));
  const std::string svg = text;
  g_free(text);
  EXPECT_EQ(svg.find("#000"), std::string::npos);
  EXPECT_EQ(svg.find("<image"), std::string::npos);
}

std::unique_ptr<DesktopNotifications> center() {
  auto made = DesktopNotifications::connect(nullptr);
  EXPECT_NE(made, nullptr);  // a session bus is there
  return made;
}

std::optional<std::string> post(DesktopNotifications& notifications, const std::string& body) {
  std::optional<std::optional<std::string>> answer;
  notifications.post("t", "Title <b>", body,
                     [&](std::optional<std::string> error) { answer = std::move(error); });
  EXPECT_TRUE(spinUntil([&] { return answer.has_value(); }, 10));
  return answer.value_or("no answer");
}

TEST(Notifications, TheBodyIsPlainTextForAServiceThatReadsMarkup) {
  testing::FakeNotificationService service;
  auto notifications = center();
  ASSERT_TRUE(spinUntil([&] { return notifications->available(); }, 5));
  spinFor(0.3);  // the capabilities answer
  EXPECT_FALSE(post(*notifications, "a < b & <i>c</i> \"d\""));
  ASSERT_EQ(service.calls.size(), 1u);
  EXPECT_EQ(service.calls[0].body, "a &lt; b &amp; &lt;i&gt;c&lt;/i&gt; &quot;d&quot;");
  // The summary is never markup.
  EXPECT_EQ(service.calls[0].summary, "Title <b>");
}

TEST(Notifications, AServiceWithoutMarkupGetsTheBodyAsItIs) {
  testing::FakeNotificationService service;
  service.capabilities = {"body", "actions"};
  auto notifications = center();
  ASSERT_TRUE(spinUntil([&] { return notifications->available(); }, 5));
  spinFor(0.3);
  EXPECT_FALSE(post(*notifications, "a < b & c"));
  ASSERT_EQ(service.calls.size(), 1u);
  EXPECT_EQ(service.calls[0].body, "a < b & c");
}

TEST(Notifications, AServiceThatStartsAfterTheAppIsFound) {
  auto notifications = center();
  spinFor(0.2);
  EXPECT_FALSE(notifications->available());
  EXPECT_TRUE(post(*notifications, "x"));  // nobody to take it: an error text
  {
    testing::FakeNotificationService service;
    ASSERT_TRUE(spinUntil([&] { return notifications->available(); }, 5));
    EXPECT_FALSE(post(*notifications, "x"));
    EXPECT_EQ(service.calls.size(), 1u);
  }
  ASSERT_TRUE(spinUntil([&] { return !notifications->available(); }, 5));
  // A restarted service gives new ids: the tag no longer names an old one.
  testing::FakeNotificationService again;
  ASSERT_TRUE(spinUntil([&] { return notifications->available(); }, 5));
  EXPECT_FALSE(post(*notifications, "y"));
  ASSERT_EQ(again.calls.size(), 1u);
  EXPECT_EQ(again.calls[0].replaces, 0u);
}

// Runs an alert and does `act` to it once it is on screen.
int answerAlert(const std::function<void(GtkWidget*)>& act) {
  GtkAlerts alerts(nullptr);
  struct Pending {
    std::function<void(GtkWidget*)> act;
  } pending{act};
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        GList* windows = gtk_window_list_toplevels();
        GtkWidget* dialog = nullptr;
        for (GList* it = windows; it; it = it->next) {
          if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data))) {
            dialog = GTK_WIDGET(it->data);
          }
        }
        g_list_free(windows);
        if (!dialog) return G_SOURCE_CONTINUE;
        static_cast<Pending*>(data)->act(dialog);
        return G_SOURCE_REMOVE;
      },
      &pending);
  return alerts.runModal(AlertSpec{"Keep it?", "", {"Yes", "Quit"}});
}

TEST(Alerts, EscapeAndClosingAreNoAnswerAndButtonsAnswerTheirIndex) {
  EXPECT_EQ(answerAlert([](GtkWidget* dialog) {
              gtk_bindings_activate(G_OBJECT(dialog), GDK_KEY_Escape, GdkModifierType(0));
            }),
            kNoAnswer);
  EXPECT_EQ(answerAlert([](GtkWidget* dialog) { gtk_window_close(GTK_WINDOW(dialog)); }),
            kNoAnswer);
  EXPECT_EQ(answerAlert([](GtkWidget* dialog) { gtk_dialog_response(GTK_DIALOG(dialog), 1); }), 1);
  // Return takes the default button, the first.
  EXPECT_EQ(answerAlert([](GtkWidget* dialog) { gtk_window_activate_default(GTK_WINDOW(dialog)); }),
            0);
}

GtkWidget* shownChooser() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data))) {
      found = GTK_WIDGET(it->data);
    }
  }
  g_list_free(windows);
  return found;
}

// Opens the files-and-folders panel on a folder, lets `act` work the dialog,
// and gives the answer.
std::optional<std::vector<std::string>> pickBoth(const std::string& start,
                                                 const std::function<void(GtkWidget*)>& act) {
  FilePanels panels(nullptr);
  bool answered = false;
  std::optional<std::vector<std::string>> answer;
  panels.open(OpenPanelSpec{true, true, true, start, "Choose"},
              [&](std::optional<std::vector<std::string>> paths) {
                answered = true;
                answer = std::move(paths);
              });
  GtkWidget* dialog = nullptr;
  EXPECT_TRUE(spinUntil([&] { return (dialog = shownChooser()) != nullptr; }, 10));
  if (!dialog) return std::nullopt;
  EXPECT_TRUE(spinUntil(
      [&] {
        GCharPtr shown(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog)));
        return shown && start == shown.get();
      },
      10));
  act(dialog);
  EXPECT_TRUE(spinUntil([&] { return answered; }, 10));
  if (answer) std::sort(answer->begin(), answer->end());
  return answer;
}

// The folder shown is chosen with "Choose Folder" when nothing is selected.
// (Selected rows are taken as GTK gives them; GTK's select calls do not
// select rows of a dialog that has no focus under the test display, so that
// path is not driven here.)
TEST(FilePanels, TheFilesAndFoldersPickCanChooseFolders) {
  testing::TempDir dir;
  dir.write("start/reports/a.txt", "a");
  const std::string start = dir.path() + "/start/reports";
  EXPECT_EQ(pickBoth(start,
                     [](GtkWidget* dialog) {
                       gtk_file_chooser_unselect_all(GTK_FILE_CHOOSER(dialog));
                       gtk_dialog_response(GTK_DIALOG(dialog), FilePanels::kChooseFolder);
                     }),
            (std::vector<std::string>{start}));
  EXPECT_EQ(pickBoth(start,
                     [](GtkWidget* dialog) {
                       gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
                     }),
            std::nullopt);
}

}  // namespace
}  // namespace merbit
