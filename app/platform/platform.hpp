#pragma once
// Everything the app needs from the desktop, in one bundle of references.
#include "app/platform/alerts.hpp"
#include "app/platform/application.hpp"
#include "app/platform/dispatch.hpp"
#include "app/platform/login_item.hpp"
#include "app/platform/menus.hpp"
#include "app/platform/notifications.hpp"
#include "app/platform/panels.hpp"
#include "app/platform/second_open.hpp"
#include "app/platform/status_item.hpp"
#include "app/platform/web_view.hpp"
#include "app/platform/window.hpp"
#include "app/platform/workspace.hpp"

namespace merbit {

class UserDefaults;

struct Platform {
  Dispatch& dispatch;
  Application& app;
  Window& window;
  WebView& web;
  Menus& menus;
  StatusItem& statusItem;
  Alerts& alerts;
  Panels& panels;
  Workspace& workspace;
  LoginItem& loginItem;
  SecondOpen& secondOpen;
  UserDefaults& defaults;
  Notifications* notifications;  // none: the desktop has no notification service
};

}  // namespace merbit
