// The real desktop pieces under Xvfb and a private D-Bus session: the web
// view with its bridge and navigation hooks, notifications on the bus, the
// second-open socket, the window, menus and status item.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <mutex>

#include "app/platform/linux/desktop_notifications.hpp"
#include "app/platform/linux/main_menu.hpp"
#include "app/platform/linux/main_window.hpp"
#include "app/platform/linux/page_view.hpp"
#include "app/platform/linux/status_icon.hpp"
#include "app/recovery/second_open_socket.hpp"
#include "app/shell/navigation_rules.hpp"
#include "common/glib_ptr.hpp"
#include "desktop_fixture.hpp"
#include "fake_notifications.hpp"

namespace merbit {
namespace {

using testing::evaluateJson;
using testing::PagesServer;
using testing::spinFor;
using testing::spinUntil;

struct Seen {
  std::vector<std::pair<std::optional<std::string>, bool>> navigations;
  // Navigations the view said were a sub-frame's.
  std::vector<std::string> frames;
  // Main-frame raw files the app would hand to the page.
  std::vector<std::string> fileClicks;
  std::vector<std::pair<std::optional<std::string>, nlohmann::json>> messages;
  std::vector<std::optional<std::string>> newWindows;
  std::vector<std::string> loaded;
};

// A view whose app decides as the app does, with the office origin as its
// server's, answers every bridge message with an echo and records
// everything. A page of the shown origin is let into the window although it
// is not the office's, as the app lets in the page it hands over from.
PageEvents recording(Seen& seen, const std::string& officeOrigin,
                     const std::string& shownOrigin = "") {
  return PageEvents{
      [&seen, officeOrigin, shownOrigin](const std::optional<std::string>& text, bool mainFrame,
                                         bool download) {
        seen.navigations.emplace_back(text, download);
        if (text && !mainFrame) seen.frames.push_back(*text);
        const auto url = text ? parseUrl(*text) : std::nullopt;
        if (!url) return false;
        const bool office = url->text.rfind(officeOrigin, 0) == 0;
        if (windowRefuses(*url, mainFrame, download, office)) {
          if (mainFrame) seen.fileClicks.push_back(url->text);
          return false;
        }
        const bool shown = !shownOrigin.empty() && url->text.rfind(shownOrigin, 0) == 0;
        return isInWindowScheme(url->scheme) || office || shown;
      },
      [&seen](const std::optional<std::string>& url) { seen.newWindows.push_back(url); },
      [](bool, PathsAnswer done) { done(std::nullopt); },
      [&seen](const std::optional<std::string>& sender, const nlohmann::json& body,
              std::function<void(const nlohmann::json&)> reply) {
        seen.messages.emplace_back(sender, body);
        reply({{"echo", body}});
      },
      nullptr,
      [&seen](const std::string& url) { seen.loaded.push_back(url); }};
}

bool navigatedTo(const Seen& seen, const std::string& url) {
  return std::any_of(seen.navigations.begin(), seen.navigations.end(),
                     [&](const auto& n) { return n.first == url; });
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(PageView, BridgeAnswersOnlyTheTopFrame) {
  PagesServer pages;
  Seen seen;
  PageView web(recording(seen, pages.office("")));
  const std::string top = pages.office("top.html");
  web.load(top);
  ASSERT_TRUE(spinUntil([&] {
    const auto report = evaluateJson(web.view(), "window.report");
    return report && report->is_object() && report->contains("topReply") &&
           (*report)["frames"].contains("same") && (*report)["frames"].contains("data");
  }));
  const auto report = *evaluateJson(web.view(), "window.report");
  EXPECT_EQ(report["topReply"], (nlohmann::json{{"echo", {{"type", "echo"}, {"n", 1}}}}));
  EXPECT_EQ(report["inShell"], true);
  // The frames have no bridge and no in-shell flag of their own.
  EXPECT_EQ(report["frames"]["same"]["posted"], false);
  EXPECT_EQ(report["frames"]["same"]["inShell"], false);
  EXPECT_EQ(report["frames"]["data"]["posted"], false);
  EXPECT_EQ(report["frames"]["data"]["inShell"], false);
  // A same-origin frame using its parent's window speaks as the parent.
  EXPECT_EQ(report["frames"]["same"]["viaParentReply"],
            (nlohmann::json{{"echo", {{"type", "viaParent"}}}}));

  // The frames' own posts were refused in the page (the report says so); a
  // short look for any that got through: on a slow machine it only sees less.
  spinFor(0.5);
  std::vector<std::string> types;
  for (const auto& [sender, body] : seen.messages) {
    EXPECT_EQ(sender, top);
    types.push_back(body.value("type", ""));
  }
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"echo", "viaParent"}));
}

// A page that is not the office's still runs, and can post, while a
// navigation that replaces it with the office is under way; the app's own
// loads (the window taking the office over from the page it handed over
// from) move the view's URL to the office's at once. The message must name
// the page that sent it, whoever started the navigation.
TEST(PageView, ABridgeMessageNamesTheDocumentThatSentItNotWhereTheViewIsGoing) {
  PagesServer pages;
  const std::string leaving = pages.outside("leaving.html");
  struct Start {
    const char* by;
    // Never answered: the navigation stays under way.
    std::string path;
    std::function<void(PageView&, const std::string& url)> start;
  };
  const std::vector<Start> starts = {
      {"the page", "/never/by-the-page.html",
       [](PageView& web, const std::string& url) {
         evaluateJson(web.view(), "leave('" + url + "')");
       }},
      {"the app", "/never/by-the-app.html",
       [](PageView& web, const std::string& url) { web.load(url); }},
  };
  for (const auto& [by, path, start] : starts) {
    SCOPED_TRACE(by);
    Seen seen;
    PageView web(recording(seen, pages.office(""), pages.outside("")));
    web.load(leaving);
    ASSERT_TRUE(spinUntil([&] { return contains(seen.loaded, leaving); }));
    start(web, pages.office(path.substr(1)));
    ASSERT_TRUE(spinUntil([&] { return contains(pages.requests("office"), path); }));
    ASSERT_EQ(evaluateJson(web.view(), "speak()"), std::optional<nlohmann::json>(true));
    ASSERT_TRUE(spinUntil([&] { return !seen.messages.empty(); }));
    EXPECT_EQ(seen.messages.front(), std::make_pair(std::optional<std::string>(leaving),
                                                    nlohmann::json{{"type", "whileLeaving"}}));
  }
}

TEST(PageView, OutsideUrlsInFramesNeverLoadAndMainFrameLinksAreAsked) {
  PagesServer pages;
  Seen seen;
  PageView web(recording(seen, pages.office("")));
  web.load(pages.office("top.html"));
  ASSERT_TRUE(spinUntil([&] { return !seen.loaded.empty(); }));
  spinFor(1);
  // The frame pointing outside is refused inside the engine: no decision,
  // no request.
  EXPECT_FALSE(navigatedTo(seen, pages.outside("frame-target.html")));

  // A link inside the same-origin frame to an outside page: the same.
  evaluateJson(web.view(),
               "document.getElementById('same').contentDocument.getElementById('away').click()");
  spinFor(1);
  EXPECT_FALSE(navigatedTo(seen, pages.outside("frame-link.html")));

  // A main-frame link is asked about; refused, the page stays.
  evaluateJson(web.view(), "document.getElementById('outside').click()");
  ASSERT_TRUE(spinUntil([&] { return navigatedTo(seen, pages.outside("link.html")); }));
  spinFor(0.5);
  EXPECT_EQ(web.currentUrl(), pages.office("top.html"));
  EXPECT_TRUE(pages.requests("outside").empty());
}

// Same-origin, data: (also one with blanks in its URL) and blob: frames load
// in their frame, with no file
// click; an outside frame stays blocked. The same raw files in the main
// frame are kept out of the window and handed to the page.
TEST(PageView, AllowedFramesLoadInTheirFrameAndRawFilesStayOutOfTheWindow) {
  PagesServer pages;
  Seen seen;
  PageView web(recording(seen, pages.office("")));
  const std::string top = pages.office("frames.html");
  web.load(top);
  const auto loaded = [&](const char* frame) {
    const auto value = evaluateJson(web.view(), std::string("window.loaded['") + frame + "']");
    return value && *value == true;
  };
  ASSERT_TRUE(spinUntil(
      [&] { return loaded("api") && loaded("data") && loaded("blob") && loaded("spaced"); }));
  const std::string blob = evaluateJson(web.view(), "window.blobUrl")->get<std::string>();
  EXPECT_TRUE(contains(seen.frames, pages.office("api/report.html")));
  EXPECT_TRUE(contains(seen.frames, blob));
  // The data: frame whose URL keeps its blank was asked about as a frame.
  EXPECT_TRUE(std::any_of(seen.frames.begin(), seen.frames.end(), [](const std::string& url) {
    return url.starts_with("data:") && url.find(' ') != std::string::npos;
  }));
  EXPECT_FALSE(contains(seen.frames, top));

  // A link inside the same-origin frame stays in that frame.
  evaluateJson(web.view(),
               "document.getElementById('api').contentDocument.getElementById('next').click()");
  ASSERT_TRUE(spinUntil([&] { return loaded("next"); }));
  spinFor(0.5);
  EXPECT_TRUE(seen.fileClicks.empty());
  EXPECT_FALSE(navigatedTo(seen, pages.outside("frame-target.html")));
  EXPECT_TRUE(pages.requests("outside").empty());

  // The main frame: a link to an office file, a script to a blob, a link to
  // data: each is refused and would be a file click; the page stays.
  evaluateJson(web.view(), "document.getElementById('apiLink').click()");
  evaluateJson(web.view(), "setTimeout(function () { location.href = window.blobUrl; }, 100)");
  ASSERT_TRUE(spinUntil([&] { return seen.fileClicks.size() == 2; }));
  spinFor(0.5);
  // Which comes first is the web process's affair.
  auto clicks = seen.fileClicks;
  std::sort(clicks.begin(), clicks.end());
  auto expected = std::vector<std::string>{pages.office("api/report.html"), blob};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(clicks, expected);
  EXPECT_EQ(web.currentUrl(), top);
  // The office file was never fetched for the main frame: one request for
  // the frame only.
  const auto office = pages.requests("office");
  EXPECT_EQ(std::count(office.begin(), office.end(), "/api/report.html"), 1);
}

// The app starts its office server once the starting note is drawn: after
// the paint that follows the finished load in a shown window, or after a
// bound where nothing is drawn.
TEST(PageView, AfterDrawnWaitsForThePaintAfterTheLoadOrItsBound) {
  Seen seen;
  PageView web(recording(seen, "http://127.0.0.1:1"));
  // Far beyond a loaded test machine's first load, and beyond the wait below.
  web.setDrawnWait(200000);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), web.widget());
  web.loadHtml("<p>Starting</p>");
  gtk_widget_show_all(window);
  std::optional<size_t> loadsWhenRun;
  web.afterDrawn([&] { loadsWhenRun = seen.loaded.size(); });
  EXPECT_FALSE(loadsWhenRun);
  ASSERT_TRUE(spinUntil([&] { return loadsWhenRun.has_value(); }, 120));
  EXPECT_EQ(*loadsWhenRun, 1u);  // the note had loaded
  gtk_widget_destroy(window);

  // Nothing is drawn: the bound runs the work, and not a moment before it.
  Seen hidden;
  PageView unshown(recording(hidden, "http://127.0.0.1:1"));
  unshown.setDrawnWait(1000);
  unshown.loadHtml("<p>Starting</p>");
  std::optional<std::chrono::steady_clock::duration> ranAfter;
  const auto asked = std::chrono::steady_clock::now();
  unshown.afterDrawn([&] { ranAfter = std::chrono::steady_clock::now() - asked; });
  ASSERT_TRUE(spinUntil([&] { return ranAfter.has_value(); }));
  EXPECT_GE(*ranAfter, std::chrono::milliseconds(1000));
}

TEST(PageView, NewWindowsAreAskedAndNeverOpened) {
  PagesServer pages;
  Seen seen;
  PageView web(recording(seen, pages.office("")));
  web.load(pages.office("store.html"));
  ASSERT_TRUE(spinUntil([&] { return !seen.loaded.empty(); }));
  evaluateJson(web.view(), "window.open('" + pages.outside("popup.html") + "') === null");
  ASSERT_TRUE(spinUntil([&] { return !seen.newWindows.empty(); }));
  EXPECT_EQ(seen.newWindows.front(), pages.outside("popup.html"));
  spinFor(0.5);
  EXPECT_TRUE(pages.requests("outside").empty());
}

TEST(PageView, NothingTheViewStoresOutlivesIt) {
  PagesServer pages;
  for (int run = 0; run < 2; ++run) {
    Seen seen;
    PageView web(recording(seen, pages.office("")));
    web.load(pages.office("store.html"));
    ASSERT_TRUE(spinUntil([&] { return !seen.loaded.empty(); }));
    EXPECT_EQ(*evaluateJson(web.view(), "window.before"), nullptr) << "run " << run;
    EXPECT_EQ(*evaluateJson(web.view(), "localStorage.getItem('kept')"), "yes");
  }
}

TEST(PageView, EvaluatesWithABooleanAnswerAndLoadsHtml) {
  Seen seen;
  PageView web(recording(seen, "http://127.0.0.1:1/"));
  web.loadHtml("<p id='x'>note</p><a id='l' href='merbit:start-again'>again</a>");
  ASSERT_TRUE(spinUntil([&] { return !seen.loaded.empty(); }));
  EXPECT_EQ(web.currentUrl(), "about:blank");
  std::vector<std::optional<bool>> answers(3);
  web.evaluateIsTrue("document.getElementById('x').textContent === 'note'",
                     [&](bool is) { answers[0] = is; });
  web.evaluateIsTrue("'true'", [&](bool is) { answers[1] = is; });
  web.evaluateIsTrue("throw new Error('no')", [&](bool is) { answers[2] = is; });
  ASSERT_TRUE(spinUntil([&] { return answers[0] && answers[1] && answers[2]; }));
  EXPECT_EQ(answers, (std::vector<std::optional<bool>>{true, false, false}));
  // The note page's action links are asked about like any navigation.
  web.evaluate("document.getElementById('l').click()");
  ASSERT_TRUE(spinUntil([&] { return navigatedTo(seen, "merbit:start-again"); }));
}

TEST(Notifications, NoServiceOnTheBusMeansNoCenterForNow) {
  const auto center = DesktopNotifications::connect(nullptr);
  ASSERT_NE(center, nullptr);
  spinFor(0.2);
  EXPECT_FALSE(center->available());
}

TEST(Notifications, ReplacedByTagAndClicksReportTheTag) {
  testing::FakeNotificationService service;
  std::vector<std::string> clicked;
  std::vector<std::string> tokens;
  auto center =
      DesktopNotifications::connect([&](const std::string& tag, const std::string& token) {
        clicked.push_back(tag);
        tokens.push_back(token);
      });
  ASSERT_NE(center, nullptr);
  ASSERT_TRUE(spinUntil([&] { return center->available(); }));
  int answered = 0;
  auto post = [&](const char* tag, const char* title, std::optional<std::string> body) {
    center->post(tag, title, body, [&](std::optional<std::string> error) {
      EXPECT_FALSE(error);
      ++answered;
    });
    const int want = answered + 1;
    ASSERT_TRUE(spinUntil([&] { return answered == want; }));
  };
  post("a", "First", "body");
  post("a", "Again", std::nullopt);
  post("b", "Other", std::nullopt);
  ASSERT_EQ(service.calls.size(), 3u);
  EXPECT_EQ(service.calls[0].replaces, 0u);
  EXPECT_EQ(service.calls[1].replaces, 41u);  // the same tag replaces
  EXPECT_EQ(service.calls[1].summary, "Again");
  EXPECT_EQ(service.calls[1].body, "");
  EXPECT_EQ(service.calls[2].replaces, 0u);

  // Not a click on the notification: its token is spent with it.
  service.click(42, "other-action", "token-of-other-action");
  service.click(99, "default", "token-of-another-app");  // not one of ours
  service.click(42, "default");
  // The service's signals come in the order it sent them: once the last
  // click is in, the two before it were judged.
  ASSERT_TRUE(spinUntil([&] { return !clicked.empty(); }));
  EXPECT_EQ(clicked, std::vector<std::string>{"b"});
  EXPECT_EQ(tokens, std::vector<std::string>{""});

  // A click with its activation token reports that token, once.
  service.click(41, "default", "merbit-click-token_TIME9");
  service.click(42, "default");
  ASSERT_TRUE(spinUntil([&] { return clicked.size() == 3; }));
  EXPECT_EQ(clicked, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(tokens, (std::vector<std::string>{"", "merbit-click-token_TIME9", ""}));

  bool granted = false;
  center->authorization(
      [&](NotifyAuthorization a) { granted = a == NotifyAuthorization::granted; });
  EXPECT_TRUE(granted);
}

TEST(SecondOpen, RequestReachesOnlyTheSameHomeWithItsToken) {
  testing::TempDir dir;
  SecondOpenSocket first;
  std::mutex lock;
  std::vector<std::string> tokens;
  const auto requests = [&] {
    std::lock_guard<std::mutex> held(lock);
    return tokens.size();
  };
  first.listen(dir.path() + "/a", [&](const std::string& token) {
    std::lock_guard<std::mutex> held(lock);
    tokens.push_back(token);
  });
  ASSERT_TRUE(first.listening());
  // Another home's request finds no listener; the requests that follow,
  // answered one after another on the listener's thread, show nothing came first.
  EXPECT_FALSE(SecondOpenSocket().post(dir.path() + "/b", "t"));
  EXPECT_EQ(requests(), 0u);
  // A token passes as given; text that cannot be one passes as none.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"gnome-shell/Terminal/1234-5-host_TIME987", "gnome-shell/Terminal/1234-5-host_TIME987"},
      {"", ""},
      {"with blank", ""},
      {"line\nfeed", ""},
      {std::string(255, 'k'), std::string(255, 'k')},
      {std::string(256, 'k'), ""}};
  for (const auto& [sent, want] : cases) {
    const size_t before = requests();
    EXPECT_TRUE(SecondOpenSocket().post(dir.path() + "/a", sent));
    ASSERT_TRUE(spinUntil([&] { return requests() == before + 1; }));
    std::lock_guard<std::mutex> held(lock);
    EXPECT_EQ(tokens.back(), want) << sent;
  }
  EXPECT_EQ(requests(), cases.size());
  // A second listener for the same home does not take the name over.
  SecondOpenSocket second;
  second.listen(dir.path() + "/a", [](const std::string&) {});
  EXPECT_FALSE(second.listening());
}

TEST(MainWindow, RestoresItsFrameKeepsItsMinimumAndHidesOnClose) {
  std::vector<WindowFrame> saved;
  int closed = 0;
  MainWindow window(FrameStore{[] {
                                 return std::optional<WindowFrame>({60, 50, 700, 600});
                               },
                               [&](const WindowFrame& f) { saved.push_back(f); }},
                    [&] { ++closed; });
  window.setContent(nullptr, gtk_label_new("x"));
  window.bringToFront();
  ASSERT_TRUE(spinUntil([&] {
    int w = 0, h = 0;
    gtk_window_get_size(window.gtk(), &w, &h);
    return window.visible() && w == 700 && h == 600;
  }));
  EXPECT_STREQ(gtk_window_get_title(window.gtk()), "Merbit");
  gtk_window_resize(window.gtk(), 100, 100);
  spinFor(0.5);
  int w = 0, h = 0;
  gtk_window_get_size(window.gtk(), &w, &h);
  EXPECT_GE(w, kWindowMinWidth);
  EXPECT_GE(h, kWindowMinHeight);

  window.close();
  EXPECT_FALSE(window.visible());
  EXPECT_EQ(closed, 1);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_GE(saved[0].width, kWindowMinWidth);
  window.bringToFront();
  EXPECT_TRUE(window.visible());
}

TEST(MainWindow, StartsCentredAtItsDefaultSizeWithoutASavedFrame) {
  MainWindow window(FrameStore{}, nullptr);
  window.setContent(nullptr, gtk_label_new("x"));
  window.bringToFront();
  ASSERT_TRUE(spinUntil([&] {
    int w = 0, h = 0;
    gtk_window_get_size(window.gtk(), &w, &h);
    return w == kWindowWidth && h == kWindowHeight;
  }));
}

// A key press and its release, dispatched as the display would deliver them
// (no input server is needed, so this works on X11 and Wayland alike).
void pressKey(GtkWindow* window, guint keyval, GdkModifierType state) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkKeymapKey* keys = nullptr;
  gint found = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &found);
  for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    event->key.hardware_keycode = found ? static_cast<guint16>(keys[0].keycode) : 0;
    event->key.group = found ? static_cast<guint8>(keys[0].group) : 0;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
}

// An editor in the page that handles Ctrl+C and Ctrl+Z itself gets them;
// the menus act only on keys the page leaves alone.
TEST(MainWindow, ThePageGetsKeysBeforeTheMenus) {
  PagesServer pages;
  Seen seen;
  PageView web(recording(seen, pages.office("")));
  int copies = 0, undos = 0, redos = 0, reloads = 0;
  MenuActions actions;
  actions.copy = [&] { ++copies; };
  actions.undo = [&] { ++undos; };
  actions.redo = [&] { ++redos; };
  actions.reload = [&] { ++reloads; };
  MainMenu menus(actions);
  MainWindow window(FrameStore{}, nullptr);
  window.setContent(menus.bar(), web.widget());
  window.addAccelerators(menus.accelerators());
  window.bringToFront();
  web.load(pages.office("keys.html"));
  ASSERT_TRUE(spinUntil([&] { return !seen.loaded.empty(); }));
  gtk_widget_grab_focus(web.widget());
  spinFor(0.3);
  const auto keys = [&] { return evaluateJson(web.view(), "window.keys").value_or(nullptr); };
  pressKey(window.gtk(), GDK_KEY_c, GDK_CONTROL_MASK);
  pressKey(window.gtk(), GDK_KEY_z, GDK_CONTROL_MASK);
  pressKey(window.gtk(), GDK_KEY_Z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  ASSERT_TRUE(spinUntil([&] { return keys().size() == 3; }));
  EXPECT_EQ(keys(), (nlohmann::json{"ctrl+c", "ctrl+z", "shift+ctrl+z"}));
  // A key the page does not handle comes back to the menus.
  pressKey(window.gtk(), GDK_KEY_r, GDK_CONTROL_MASK);
  // The page answers its keys in the order they came: once Ctrl+R is back
  // with the menus, the keys before it were not.
  ASSERT_TRUE(spinUntil([&] { return reloads == 1; }));
  EXPECT_EQ(copies, 0);
  EXPECT_EQ(undos, 0);
  EXPECT_EQ(redos, 0);
  EXPECT_EQ(reloads, 1);
}

// The activation token of the request that brought the window forward
// reaches the desktop: the startup id on X11.
TEST(MainWindow, ComesForwardWithTheActivationToken) {
  MainWindow window(FrameStore{}, nullptr);
  std::vector<std::string> fronts;
  window.onFront([&](const std::string& token) { fronts.push_back(token); });
  window.setContent(nullptr, gtk_label_new("x"));
  window.bringToFront();
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window.gtk())); }));
  gtk_window_iconify(window.gtk());
  spinFor(0.2);
  window.bringToFrontFor("merbit-test-token_TIME1234");
  ASSERT_TRUE(spinUntil([&] { return window.visible(); }));
  EXPECT_EQ(fronts, (std::vector<std::string>{"", "merbit-test-token_TIME1234"}));
  // A notification click's token serves the one bringToFront inside the
  // click; the next one goes without.
  window.withActivationToken("merbit-click-token_TIME77", [&] { window.bringToFront(); });
  window.bringToFront();
  EXPECT_EQ(fronts, (std::vector<std::string>{"", "merbit-test-token_TIME1234",
                                              "merbit-click-token_TIME77", ""}));
  window.bringToFrontFor("merbit-test-token_TIME1234");
#ifdef GDK_WINDOWING_X11
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.gtk()));
  if (GDK_IS_X11_WINDOW(surface)) {
    GdkAtom type = GDK_NONE;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    ASSERT_TRUE(gdk_property_get(surface, gdk_atom_intern_static_string("_NET_STARTUP_ID"),
                                 GDK_NONE, 0, 256, FALSE, &type, &format, &length, &data));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)),
              "merbit-test-token_TIME1234");
    g_free(data);
  }
#endif
}

std::vector<std::string> labels(GtkWidget* menu) {
  std::vector<std::string> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* it = children; it; it = it->next) {
    if (!gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(it->data));
    out.push_back(GTK_IS_SEPARATOR_MENU_ITEM(it->data) || !label ? "-" : label);
  }
  g_list_free(children);
  return out;
}

TEST(MainMenu, HidesThePreviousVersionUntilAskedBeforeOpening) {
  int opens = 0;
  MenuActions actions;
  actions.merbitMenuOpens = [&] { ++opens; };
  MainMenu menus(actions);
  EXPECT_EQ(labels(menus.merbitMenu()),
            (std::vector<std::string>{"Settings…", "-", "Show the Log", "-", "Quit Merbit"}));
  menus.setPreviousItemVisible(true);
  EXPECT_EQ(labels(menus.merbitMenu())[3], "Open the Previous Version…");
  gtk_widget_show(menus.merbitMenu());
  EXPECT_EQ(opens, 1);
}

TEST(StatusIcon, ShowsTheMenuWithTheCheckMarkAndGoesAway) {
  testing::TempDir dir;
  int toggles = 0;
  StatusIcon icon(dir.path(), StatusActions{nullptr, nullptr, [&] { ++toggles; }, nullptr});
  EXPECT_FALSE(menuGlyph(dir.path()));
  icon.show(true);
  ASSERT_TRUE(icon.present());
  EXPECT_EQ(labels(icon.menu()), (std::vector<std::string>{"Open Merbit", "Tell Merbit…",
                                                           "Keep running", "-", "Quit Merbit"}));
  GList* children = gtk_container_get_children(GTK_CONTAINER(icon.menu()));
  GtkWidget* keep = GTK_WIDGET(g_list_nth_data(children, 2));
  g_list_free(children);
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(keep)));
  gtk_menu_item_activate(GTK_MENU_ITEM(keep));
  EXPECT_EQ(toggles, 1);
  icon.show(false);
  children = gtk_container_get_children(GTK_CONTAINER(icon.menu()));
  EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(g_list_nth_data(children, 2))));
  g_list_free(children);
  icon.remove();
  EXPECT_FALSE(icon.present());
}

}  // namespace
}  // namespace merbit
