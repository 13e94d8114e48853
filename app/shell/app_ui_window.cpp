// The window's menu actions, the status item and web content crashes.
#include "app/server/office_server.hpp"
#include "app/shell/app_ui.hpp"
#include "app/shell/navigation_rules.hpp"

namespace merbit {

bool AppUI::isOffice(const std::string& url) const {
  if (!server_) return false;
  const auto parsed = parseUrl(url);
  return parsed && server_->isOffice(*parsed);
}

bool AppUI::currentUrlIsOffice() const {
  const auto current = platform_.web.currentUrl();
  return current && isOffice(*current);
}

void AppUI::showStatusItem(bool on) {
  if (on) {
    platform_.statusItem.show(keepRunning_);
  } else {
    platform_.statusItem.remove();
  }
}

void AppUI::menuNeedsUpdate() {
  platform_.menus.setPreviousItemVisible(previousVersion().has_value());
}

void AppUI::openSettings() {
  openWindow();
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
  const auto current = platform_.web.currentUrl();
  if (!current || !server_) return;
  const auto url = parseUrl(*current);
  const bool office = url && server_->isOffice(*url);
  if (url && showsRawFile(*url, office)) {
    if (const auto link = server_->pageLink()) platform_.web.load(link->text);
  } else if (office) {
    platform_.web.reload();
  }
}

void AppUI::webContentProcessTerminated() {
  if (!server_) return;
  if (const auto link = server_->pageLink()) platform_.web.load(link->text);
}

}  // namespace merbit
