// Which navigations happen in the window, and the note pages' action links.
#include "app/server/office_server.hpp"
#include "app/shell/app_ui.hpp"
#include "app/shell/hops.hpp"
#include "app/shell/navigation_rules.hpp"
#include "app/shell/office_supervisor.hpp"
#include "app/shell/recovery_actions.hpp"

namespace merbit {

// The script is sent only while the office page is shown; on any other page the refused navigation
// is simply dropped.
void AppUI::handFileToPage(const std::string& url, bool download) {
  if (currentUrlIsOffice()) platform_.web.evaluate(fileClickScript(url, download));
}

void AppUI::openExternally(const std::string& url) {
  // When the workspace cannot open the URL, the page is told through its hook. The && guard makes
  // this a no-op on a page that defines no such hook.
  if (!platform_.workspace.openUrl(url)) {
    platform_.web.evaluate(
        "window.__merbitExternalOpenFailed && window.__merbitExternalOpenFailed()");
  }
}

// The note's "save the setup log" link: a failed save says so under the note.
void AppUI::saveSetupLogFromNote() {
  // A second click while a save is still running does nothing, so only one save runs at a time.
  if (recovery_->savingLog()) return;
  std::weak_ptr<AppUI> weak = weak_from_this();
  recovery_->saveSetupLogAndShow([weak](std::optional<std::string> saved) {
    auto self = weak.lock();
    // A saved log needs no message here, and nothing is shown once the AppUI is gone.
    if (saved || !self) return;
    // The note that stopped the office is shown again, with the failure line under it.
    const NoteText note = self->stoppedNote_;
    self->show(note, self->turkish() ? "Kurulum kaydı kaydedilemedi. Tekrar dene."
                                     : "The setup log was not saved. Try again.");
  });
}

Decision AppUI::decidePolicy(const NavigationAction& action) {
  assertOnMain(platform_.dispatch);
  // A navigation without a URL, or with one that does not parse, never loads.
  if (!action.url) return Decision::cancel;
  const auto url = parseUrl(*action.url);
  if (!url) return Decision::cancel;
  if (url->scheme == "merbit") {
    if (url->text == "merbit:start-again") {
      startAgain();
    } else if (url->text == "merbit:save-setup-log") {
      saveSetupLogFromNote();
    } else if (url->text == "merbit:start-fresh") {
      // Start fresh goes through onMain with a weak reference rather than a direct call. The
      // confirmation it raises is skipped if the AppUI is gone.
      onMain(platform_.dispatch, weak_from_this(), [](AppUI& self) { self.confirmStartFresh(); });
    } else {
      // Any other merbit: link, including an unknown one, opens the log.
      showLog();
    }
    // Links with the merbit scheme are only actions: they never load in the page.
    return Decision::cancel;
  }
  const auto server = office_->current();
  const bool office = server && server->isOffice(*url);
  if (windowRefuses(*url, action.mainFrame, action.download, office)) {
    // Only a main-frame navigation is handed to the page. A refused subframe one is just
    // cancelled.
    if (action.mainFrame) handFileToPage(url->text, action.download);
    return Decision::cancel;
  }
  if (isInWindowScheme(url->scheme) || office) {
    // A main-frame office load that arrives while no hand-over is running calls
    // forgetHandOverFrom.
    if (!office_->handingOver() && action.mainFrame && office) office_->forgetHandOverFrom();
    return Decision::allow;
  }
  // Outside-scheme links in subframes are cancelled without being opened.
  if (action.mainFrame && isOutsideScheme(url->scheme)) openExternally(url->text);
  return Decision::cancel;
}

void AppUI::createWebView(const std::optional<std::string>& text) {
  if (!text) return;
  const auto url = parseUrl(*text);
  if (!url) return;
  const auto server = office_->current();
  const bool office = server && server->isOffice(*url);
  // A new-window request never creates a view here. A raw file goes to the page, an outside scheme
  // goes out, and anything else is ignored.
  if (showsRawFile(*url, office)) {
    handFileToPage(url->text, false);
  } else if (isOutsideScheme(url->scheme)) {
    openExternally(url->text);
  }
}

void AppUI::runOpenPanel(bool multiple,
                         std::function<void(std::optional<std::vector<std::string>>)> done) {
  // Off the office page the panel never opens, and done gets no paths.
  if (!currentUrlIsOffice()) return done(std::nullopt);
  platform_.panels.open(OpenPanelSpec{true, false, multiple, std::nullopt, ""}, std::move(done));
}

}  // namespace merbit
