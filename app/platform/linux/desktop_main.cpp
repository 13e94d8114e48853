// The desktop module: Merbit loads it only on the normal launch path, so the
// command-line modes never load GTK or WebKitGTK. It builds the platform
// bundle, the window with its menus and web view, hands them to AppUI and
// runs the main loop.
#include <gdk/gdkwayland.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/entry/process_wide_values.hpp"
#include "app/platform/linux/autostart_item.hpp"
#include "app/platform/linux/desktop_application.hpp"
#include "app/platform/linux/desktop_notifications.hpp"
#include "app/platform/linux/desktop_trace.hpp"
#include "app/platform/linux/desktop_workspace.hpp"
#include "app/platform/linux/file_panels.hpp"
#include "app/platform/linux/glib_dispatch.hpp"
#include "app/platform/linux/gtk_alerts.hpp"
#include "app/platform/linux/main_menu.hpp"
#include "app/platform/linux/main_window.hpp"
#include "app/platform/linux/page_view.hpp"
#include "app/platform/linux/status_icon.hpp"
#include "app/recovery/second_open_socket.hpp"
#include "app/shell/app_ui.hpp"
#include "app/util/server_log.hpp"
#include "app/util/text.hpp"
#include "app/util/user_defaults.hpp"

namespace merbit {
namespace {

FrameStore frameStore(const UserDefaults& defaults) {
  return FrameStore{[&defaults]() -> std::optional<WindowFrame> {
                      return frameFromJson(defaults.value(kWindowFrameKey));
                    },
                    [&defaults](const WindowFrame& measured) {
                      // Wayland keeps window positions from clients.
                      const bool positionKnown = !GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
                      try {
                        defaults.update([&](nlohmann::json& object) {
                          const auto stored = object.contains(kWindowFrameKey)
                                                  ? frameFromJson(object[kWindowFrameKey])
                                                  : std::nullopt;
                          if (const auto frame = frameToSave(measured, stored, positionKnown)) {
                            object[kWindowFrameKey] = frameJson(*frame);
                          }
                        });
                      } catch (const std::exception& error) {
                        systemLog(std::string("the window frame was not saved: ") + error.what());
                      }
                    }};
}

// With the trace on, the end-to-end tests stand in for the user where no
// window manager or pointer runs: SIGUSR1 is the window's close button,
// SIGUSR2 the Return key in the alert shown (its first button).
void addTraceControls(MainWindow& window) {
  g_unix_signal_add(
      SIGUSR1,
      [](gpointer data) -> gboolean {
        static_cast<MainWindow*>(data)->close();
        return G_SOURCE_CONTINUE;
      },
      &window);
  g_unix_signal_add(
      SIGUSR2,
      [](gpointer) -> gboolean {
        GList* windows = gtk_window_list_toplevels();
        for (GList* it = windows; it; it = it->next) {
          if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
            gtk_dialog_response(GTK_DIALOG(it->data), 0);
            break;
          }
        }
        g_list_free(windows);
        return G_SOURCE_CONTINUE;
      },
      nullptr);
}

// With the trace on, the end-to-end tests drive the restart wait too
// (MERBIT_TEST_RESTART_WAIT, in seconds), so a run through the whole restart
// budget takes as long as the starts themselves, not the waits between them.
AppTimings timingsFor(const ProcessValues& values, bool traced) {
  AppTimings timings;
  if (!traced) return timings;
  const auto wait = values.envValue("MERBIT_TEST_RESTART_WAIT");
  if (const auto seconds = wait ? parseNumber(*wait) : std::nullopt;
      seconds && *seconds >= 0 && *seconds <= 60) {
    timings.restartWait = *seconds;
  }
  return timings;
}

int runDesktop(int argc, char** argv) {
  const ProcessValues& values = merbit::values();
  g_set_prgname("merbit");
  g_set_application_name("Merbit");
  if (!gtk_init_check(&argc, &argv)) {
    systemLog("no display: the window cannot open");
    return 1;
  }
  // The app folder carries its own icon; without it the theme's is used.
  // A PNG: an SVG would load an SVG renderer into the app just for this.
  const std::string icon = values.contents + "/Resources/merbit-128.png";
  if (!g_file_test(icon.c_str(), G_FILE_TEST_EXISTS) ||
      !gtk_window_set_default_icon_from_file(icon.c_str(), nullptr)) {
    gtk_window_set_default_icon_name("merbit");
  }

  UserDefaults defaults = UserDefaults::standard(values);
  const auto trace = DesktopTrace::open(values.envValue("MERBIT_DESKTOP_TRACE"));
  GlibDispatch dispatch;
  DesktopApplication application;
  std::shared_ptr<AppUI> ui;
  // Every hook holds the app object weakly: a late event after it is gone
  // does nothing.
  auto withUi = [&ui](auto action) {
    return [&ui, action] {
      if (ui) action(*ui);
    };
  };

  MainWindow window(frameStore(defaults), [&] {
    if (!ui) return;
    if (ui->applicationShouldTerminateAfterLastWindowClosed()) return application.terminate();
    ui->windowClosed();
  });
  PageView web(PageEvents{
      [&ui](const std::optional<std::string>& url, bool mainFrame, bool download) {
        return ui &&
               ui->decidePolicy(NavigationAction{url, mainFrame, download}) == Decision::allow;
      },
      [&ui](const std::optional<std::string>& url) {
        if (ui) ui->createWebView(url);
      },
      [&ui](bool multiple, PathsAnswer done) {
        if (!ui) return done(std::nullopt);
        ui->runOpenPanel(multiple, std::move(done));
      },
      [&ui](const std::optional<std::string>& sender, const nlohmann::json& body,
            std::function<void(const nlohmann::json&)> reply) {
        if (!ui) return reply(nlohmann::json{{"path", nullptr}});
        try {
          ui->receive(BridgeMessage{true, sender, body},
                      [reply](nlohmann::json answer) { reply(answer); });
        } catch (const std::exception& error) {
          // A request the app failed on is answered as refused; an escaping
          // exception would abort the app with its office server running.
          systemLog(std::string("a bridge request failed: ") + error.what());
          reply(nlohmann::json{{"path", nullptr}});
        }
      },
      withUi([](AppUI& app) { app.webContentProcessTerminated(); }), nullptr});
  if (trace) {
    web.setOnLoaded([&trace, &web, &window](const std::string& url) {
      trace->loaded(web.view(), GTK_WIDGET(window.gtk()), url);
    });
    window.onFront([&trace](const std::string& token) { trace->event("front", token); });
    window.onAway([&trace](const char* how) { trace->event(how); });
    addTraceControls(window);
  }
  MainMenu menus(MenuActions{
      withUi([](AppUI& app) { app.openSettings(); }),
      withUi([](AppUI& app) { app.showLog(); }),
      withUi([](AppUI& app) { app.openPreviousVersion(); }),
      [&application] { application.terminate(); },
      [&web] { web.editingCommand(WEBKIT_EDITING_COMMAND_UNDO); },
      [&web] { web.editingCommand(WEBKIT_EDITING_COMMAND_REDO); },
      [&web] { web.editingCommand(WEBKIT_EDITING_COMMAND_CUT); },
      [&web] { web.editingCommand(WEBKIT_EDITING_COMMAND_COPY); },
      [&web] { web.editingCommand(WEBKIT_EDITING_COMMAND_PASTE); },
      [&web] { web.editingCommand(WEBKIT_EDITING_COMMAND_SELECT_ALL); },
      withUi([](AppUI& app) { app.reloadPage(); }),
      [&window] { window.minimize(); },
      [&window] { window.close(); },
      withUi([](AppUI& app) { app.menuNeedsUpdate(); }),
  });
  window.setContent(menus.bar(), web.widget());
  window.addAccelerators(menus.accelerators());

  StatusIcon statusItem(values.contents + "/Resources",
                        StatusActions{withUi([](AppUI& app) { app.openWindow(); }),
                                      withUi([](AppUI& app) { app.openTellMerbit(); }),
                                      withUi([](AppUI& app) { app.toggleKeepRunning(); }),
                                      [&application] { application.terminate(); }});
  GtkAlerts alerts(window.gtk());
  if (trace) {
    alerts.onShown([&trace](const AlertSpec& alert) {
      trace->event("alert", nlohmann::json(alert.message)
                                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    });
  }
  FilePanels panels(window.gtk());
  DesktopWorkspace workspace;
  const auto config = values.processEnv.find("XDG_CONFIG_HOME");
  AutostartItem loginItem(
      autostartPath(config == values.processEnv.end() ? "" : config->second, values.userHome),
      values.contents + "/MacOS/Merbit");
  SecondOpenSocket secondOpen;
  auto notifications = DesktopNotifications::connect(
      [&ui, &window](const std::string& tag, const std::string& token) {
        // The click is handled at once on this thread, so the window comes
        // forward with the click's own token.
        window.withActivationToken(token, [&ui, &tag] {
          if (ui) ui->notificationClicked(tag);
        });
      });

  ui = AppUI::make(values,
                   Platform{dispatch, application, window, web, menus, statusItem, alerts, panels,
                            workspace, loginItem, secondOpen, defaults, notifications.get()},
                   timingsFor(values, trace != nullptr));
  application.setHooks(ApplicationHooks{[&ui] { return !ui || ui->applicationShouldTerminate(); },
                                        [&ui, &window] {
                                          window.saveFrame();
                                          if (ui) ui->applicationWillTerminate();
                                        },
                                        [&window] { window.bringToFront(); }});

  // SIGTERM and SIGINT (the session ending, a kill from a terminal) quit as
  // the app would, stopping the office server on the way out.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer app) {
          static_cast<DesktopApplication*>(app)->terminateNow();
          return G_SOURCE_REMOVE;
        },
        &application);
  }

  dispatch.main([&ui] {
    if (ui) ui->applicationDidFinishLaunching();
  });
  application.run();
  // The loop has ended and the office server is stopped. Background
  // threads may still be inside a wait that refers to the objects above, so
  // the process ends here rather than unwinding them.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace
}  // namespace merbit

extern "C" __attribute__((visibility("default"))) int merbit_desktop_main(int argc, char** argv) {
  return merbit::runDesktop(argc, argv);
}
