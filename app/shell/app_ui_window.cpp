// The window's menu actions, the status item and web content crashes.
#include "app/server/office_server.hpp"
#include "app/shell/app_ui.hpp"
#include "app/shell/hops.hpp"
#include "app/shell/navigation_rules.hpp"
#include "app/shell/office_supervisor.hpp"
#include "app/shell/recovery_actions.hpp"

namespace merbit {

bool AppUI::currentUrlIsOffice() const {
  return showsOffice(platform_.web, *office_);
}

void AppUI::menuNeedsUpdate() {
  // The previous-version item is visible only while recovery_ has a previous version to offer.
  platform_.menus.setPreviousItemVisible(recovery_->previousVersion().has_value());
}

void AppUI::openSettings() {
  openWindow();
  // Only the office page gets the event; on any other page the call just opens the window.
  if (currentUrlIsOffice()) {
    platform_.web.evaluate("window.dispatchEvent(new CustomEvent('merbit-open-settings'))");
  }
}

void AppUI::openTellMerbit() {
  openWindow();
  if (currentUrlIsOffice()) {
    platform_.web.evaluate("window.dispatchEvent(new CustomEvent('merbit-tell-merbit'))");
  }
}

void AppUI::showLog() {
  platform_.workspace.revealFile(values_.logPath);
}

void AppUI::reloadPage() {
  assertOnMain(platform_.dispatch);
  const auto current = platform_.web.currentUrl();
  const auto server = office_->current();
  if (!current || !server) return;
  const auto url = parseUrl(*current);
  const bool office = url && server->isOffice(*url);
  // A raw file view (blob:, data:, or an office /api/ path) is left by loading the page link, not
  // reloaded; an office page reloads in place; other pages stay as they are.
  if (url && showsRawFile(*url, office)) {
    if (const auto link = server->pageLink()) platform_.web.load(link->text);
  } else if (office) {
    platform_.web.reload();
  }
}

void AppUI::webContentProcessTerminated() {
  const auto server = office_->current();
  if (!server) return;
  // After the content process ends, the current server's page link loads again; with no server or
  // no link nothing loads.
  if (const auto link = server->pageLink()) platform_.web.load(link->text);
}

}  // namespace merbit
