// The desktop's own services on a private D-Bus session, under whatever
// display with_display.sh gives: whether status items are drawn (a test
// StatusNotifierWatcher with and without a host), notifications as plain
// text and from a service that starts late, signals of theirs that another
// program forges, and alerts closed without an answer.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/platform/linux/desktop_notifications.hpp"
#include "app/platform/linux/file_panels.hpp"
#include "app/platform/linux/gtk_alerts.hpp"
#include "app/platform/linux/status_host_watch.hpp"
#include "app/platform/linux/status_icon.hpp"
#include "common/glib_ptr.hpp"
#include "desktop_fixture.hpp"
#include "fake_notifications.hpp"
#include "fake_status_watcher.hpp"

namespace merbit {
namespace {

using testing::spinFor;
using testing::spinUntil;

// Another program on the session bus: a connection of its own, apart from
// the one the app and the test services share.
class OtherProgram {
 public:
  OtherProgram() {
    GError* error = nullptr;
    const GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (address) {
      bus_ = adopt(g_dbus_connection_new_for_address_sync(
          address.get(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error));
    }
    const GErrorPtr failed(error);
    EXPECT_TRUE(bus_) << (error ? error->message : "");
  }
  ~OtherProgram() {
    if (bus_) g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  // Broadcasts a signal with any interface and path, as every program on the
  // bus may.
  void emit(const char* path, const char* interface, const char* signal, GVariant* parameters) {
    ASSERT_TRUE(bus_);
    ASSERT_TRUE(g_dbus_connection_emit_signal(bus_.get(), nullptr, path, interface, signal,
                                              parameters, nullptr));
  }

  // Returns once the bus has passed on all this program sent. Messages of
  // two connections have no order between them, but the bus handles one
  // connection's messages in turn: when it answers this call it has queued
  // the signals sent before it for their receivers. A message sent to the
  // app's connection after this returns therefore reaches it behind them.
  void settle() {
    ASSERT_TRUE(bus_);
    ASSERT_TRUE(g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr));
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    const GErrorPtr failed(error);
    ASSERT_NE(answer, nullptr) << (error ? error->message : "");
    g_variant_unref(answer);
  }

 private:
  GObjectPtr<GDBusConnection> bus_;
};

// Counts a signal as the connection the app shares gets it. GDBus runs the
// handlers of one connection on one main context in the order their messages
// came, so once this has seen a signal, the app has handled every signal that
// came before it.
class SignalSeen {
 public:
  SignalSeen(const char* interface, const char* signal)
      : bus_(adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))) {
    id_ = g_dbus_connection_signal_subscribe(
        bus_.get(), nullptr, interface, signal, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer data) { ++static_cast<SignalSeen*>(data)->count; },
        this, nullptr);
  }
  ~SignalSeen() { g_dbus_connection_signal_unsubscribe(bus_.get(), id_); }
  SignalSeen(const SignalSeen&) = delete;
  SignalSeen& operator=(const SignalSeen&) = delete;

  int count = 0;

 private:
  GObjectPtr<GDBusConnection> bus_;
  guint id_ = 0;
};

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
    ASSERT_TRUE(spinUntil([&] { return watcher.owned(); }));
    spinFor(0.3);
    EXPECT_FALSE(watch.hostThere());  // a watcher without a host draws nothing
    watcher.setHost(true);
    ASSERT_TRUE(spinUntil([&] { return watch.hostThere() && icon.onPanel(); }));
    // The item registers itself once a watcher is there.
    ASSERT_TRUE(spinUntil([&] { return !watcher.items.empty(); }));
    watcher.setHost(false);
    ASSERT_TRUE(spinUntil([&] { return !watch.hostThere(); }));
    watcher.setHost(true);
    ASSERT_TRUE(spinUntil([&] { return watch.hostThere(); }));
  }
  // The panel goes away with its watcher.
  ASSERT_TRUE(spinUntil([&] { return !watch.hostThere() && !icon.onPanel(); }));
  EXPECT_EQ(changes, 4);
}

TEST(StatusHosts, AWatcherWithAHostThatStartsLaterIsFound) {
  StatusHostWatch watch;
  spinFor(0.2);
  EXPECT_FALSE(watch.hostThere());
  testing::FakeStatusWatcher watcher(/*host=*/true);
  ASSERT_TRUE(spinUntil([&] { return watch.hostThere(); }));
}

TEST(StatusHosts, OnlyTheWatcherItselfCanSayThatAHostCame) {
  constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
  constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
  int changes = 0;
  StatusHostWatch watch([&](bool) { ++changes; });
  OtherProgram other;
  const auto forge = [&] {
    other.emit(kWatcherPath, kWatcher, "StatusNotifierHostRegistered", nullptr);
    other.settle();
  };
  // The watcher's "no host" goes out after the forged signal (see settle) and
  // is seen only once the app has handled that.
  SignalSeen unregistered(kWatcher, "StatusNotifierHostUnregistered");
  const auto realNoHost = [&](testing::FakeStatusWatcher& watcher) {
    const int before = unregistered.count;
    watcher.setHost(false);
    ASSERT_TRUE(spinUntil([&] { return unregistered.count > before; }));
  };

  // With no watcher at all.
  forge();
  testing::FakeStatusWatcher watcher(/*host=*/false);
  realNoHost(watcher);
  EXPECT_FALSE(watch.hostThere());
  EXPECT_EQ(changes, 0);

  // With a watcher that has no host, once the app surely knows it.
  watcher.setHost(true);
  ASSERT_TRUE(spinUntil([&] { return watch.hostThere(); }));
  watcher.setHost(false);
  ASSERT_TRUE(spinUntil([&] { return !watch.hostThere(); }));
  forge();
  realNoHost(watcher);
  EXPECT_FALSE(watch.hostThere());
  EXPECT_EQ(changes, 2);

  // The watcher's own word still counts.
  watcher.setHost(true);
  ASSERT_TRUE(spinUntil([&] { return watch.hostThere(); }));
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

// Waits until the app has taken in the service's answer to its question
// about capabilities. Answers on one connection are handled in the order they
// came, so once a question this test asks after the app's was answered has
// its answer, the app has its own.
void capabilitiesKnown(testing::FakeNotificationService& service) {
  ASSERT_TRUE(spinUntil([&] { return service.capabilityAnswers > 0; }));
  const GObjectPtr<GDBusConnection> bus(
      adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)));
  bool answered = false;
  g_dbus_connection_call(
      bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GVariant* answer =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (answer) g_variant_unref(answer);
        *static_cast<bool*>(data) = true;
      },
      &answered);
  ASSERT_TRUE(spinUntil([&] { return answered; }));
}

std::optional<std::string> post(DesktopNotifications& notifications, const std::string& body,
                                const std::string& tag = "t") {
  std::optional<std::optional<std::string>> answer;
  notifications.post(tag, "Title <b>", body,
                     [&](std::optional<std::string> error) { answer = std::move(error); });
  EXPECT_TRUE(spinUntil([&] { return answer.has_value(); }));
  return answer.value_or("no answer");
}

TEST(Notifications, TheBodyIsPlainTextForAServiceThatReadsMarkup) {
  testing::FakeNotificationService service;
  auto notifications = center();
  ASSERT_TRUE(spinUntil([&] { return notifications->available(); }));
  ASSERT_NO_FATAL_FAILURE(capabilitiesKnown(service));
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
  ASSERT_TRUE(spinUntil([&] { return notifications->available(); }));
  ASSERT_NO_FATAL_FAILURE(capabilitiesKnown(service));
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
    ASSERT_TRUE(spinUntil([&] { return notifications->available(); }));
    EXPECT_FALSE(post(*notifications, "x"));
    EXPECT_EQ(service.calls.size(), 1u);
  }
  ASSERT_TRUE(spinUntil([&] { return !notifications->available(); }));
  // A restarted service gives new ids: the tag no longer names an old one.
  testing::FakeNotificationService again;
  ASSERT_TRUE(spinUntil([&] { return notifications->available(); }));
  EXPECT_FALSE(post(*notifications, "y"));
  ASSERT_EQ(again.calls.size(), 1u);
  EXPECT_EQ(again.calls[0].replaces, 0u);
}

// Ids are small and easy to guess: a click or token that another program
// sends in the service's name must not count.
TEST(Notifications, OnlyTheServiceItselfReportsClicks) {
  constexpr const char* kService = "org.freedesktop.Notifications";
  constexpr const char* kPath = "/org/freedesktop/Notifications";
  using Clicks = std::vector<std::pair<std::string, std::string>>;
  testing::FakeNotificationService service;
  Clicks clicks;
  auto notifications = DesktopNotifications::connect(
      [&](const std::string& tag, const std::string& token) { clicks.emplace_back(tag, token); });
  ASSERT_NE(notifications, nullptr);
  ASSERT_TRUE(spinUntil([&] { return notifications->available(); }));
  EXPECT_FALSE(post(*notifications, "x", "t"));
  EXPECT_FALSE(post(*notifications, "x", "u"));
  ASSERT_EQ(service.calls.size(), 2u);
  const guint32 t = service.calls[0].id;
  const guint32 u = service.calls[1].id;

  OtherProgram other;
  struct Forgery {
    const char* what;
    std::vector<std::pair<const char*, const char*>> signals;  // name, action or token
  };
  const Forgery forgeries[] = {
      {"a click", {{"ActionInvoked", "default"}}},
      {"a click with a token", {{"ActivationToken", "forged"}, {"ActionInvoked", "default"}}},
      {"a token for the next real click", {{"ActivationToken", "forged"}}},
  };
  for (const auto& forgery : forgeries) {
    SCOPED_TRACE(forgery.what);
    clicks.clear();
    for (const auto& [signal, argument] : forgery.signals) {
      other.emit(kPath, kService, signal, g_variant_new("(us)", t, argument));
    }
    other.settle();
    // The service's own clicks go out after the forged signals (see settle);
    // the click on "u" is seen only once all before it were handled.
    service.click(t, "default");
    service.click(u, "default", "token-of-the-service");
    ASSERT_TRUE(spinUntil(
        [&] { return std::ranges::any_of(clicks, [](auto& c) { return c.first == "u"; }); }));
    EXPECT_EQ(clicks, (Clicks{{"t", ""}, {"u", "token-of-the-service"}}));
  }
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
  EXPECT_TRUE(spinUntil([&] { return (dialog = shownChooser()) != nullptr; }));
  if (!dialog) return std::nullopt;
  EXPECT_TRUE(spinUntil([&] {
    GCharPtr shown(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog)));
    return shown && start == shown.get();
  }));
  act(dialog);
  EXPECT_TRUE(spinUntil([&] { return answered; }));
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
