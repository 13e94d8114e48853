// Picks test-read by a child first, look files, and notifications.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/access/access_table.hpp"
#include "app/access/access_words.hpp"
#include "app/access/child_probe.hpp"
#include "app/server/office_server.hpp"
#include "app/shell/app_ui.hpp"
#include "app/shell/look_file.hpp"
#include "app/util/files.hpp"
#include "app/util/json_text.hpp"
#include "app/util/server_log.hpp"
#include "app/util/text.hpp"
#include "app/util/user_dirs.hpp"

namespace merbit {
namespace {

// Opening the directory is the test; the handle is closed at once.
bool appListsFolder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  ::closedir(dir);
  return true;
}

// The app's own read check: access with R_OK, without opening the file.
bool appReadsFile(const std::string& path) {
  return ::access(path.c_str(), R_OK) == 0;
}

// A child process first tries the read itself: ls for a folder, head reading one byte for a file,
// both within limit seconds. The "--" stops a path that begins with "-" from being taken as an
// option. The app's own check is passed as a function, so pickAnswer can combine it with the
// child's word.
PickAnswer testRead(const ProcessValues& values, const std::string& path, bool folder,
                    double limit) {
  const AccessWord word =
      folder ? runChild(values, "/bin/ls", {"--", path}, limit).word
             : runChild(values, "/usr/bin/head", {"-c", "1", "--", path}, limit).word;
  return pickAnswer(word, [&] { return folder ? appListsFolder(path) : appReadsFile(path); });
}

// The title and body are cut to these many graphemes. A tag longer than its limit is not cut: the
// notification is refused instead.
constexpr size_t kTitleLimit = 120;
constexpr size_t kBodyLimit = 240;
constexpr size_t kTagLimit = 200;

}  // namespace

void AppUI::pickFolder(
    bool startInDownloads,
    std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
  OpenPanelSpec spec{false, true, false, std::nullopt, "Choose"};
  if (startInDownloads) spec.startFolder = downloadsFolder(values_.processEnv, values_.userHome);
  std::weak_ptr<AppUI> weak = weak_from_this();
  platform_.panels.open(spec, [weak, done](std::optional<std::vector<std::string>> chosen) {
    auto self = weak.lock();
    // A gone AppUI, a cancelled panel, or any count other than exactly one path answers with two
    // empty values.
    if (!self || !chosen || chosen->size() != 1) return done(std::nullopt, std::nullopt);
    const std::string path = chosen->front();
    // The page gets paths as JSON text: a name that is not UTF-8 (an old
    // archive, a FAT stick) cannot reach it unchanged, and a repaired one
    // would name another file. The pick is answered as no answer.
    if (!isValidUtf8(path)) {
      self->log("[merbit] a folder pick was left out: its name is not UTF-8 text.");
      return done(std::nullopt, std::nullopt);
    }
    // The test read runs off the main thread because it starts a child and can wait up to
    // pickChildLimit.
    self->platform_.dispatch.background([weak, done, path] {
      auto worker = weak.lock();
      if (!worker) return;
      const PickAnswer answer =
          testRead(worker->values_, path, true, worker->timings_.pickChildLimit);
      std::optional<std::string> place;
      // Only a refused pick names its place. An answer of none leaves both values empty.
      if (answer == PickAnswer::refused) {
        place = pickedPlace(path, worker->values_.userHome);
        worker->log("[merbit] folder pick refused: " + *place);
      }
      // done is called on the main thread, with the path on success and otherwise with the place,
      // which may be empty.
      worker->platform_.dispatch.main([done, answer, path, place] {
        if (answer == PickAnswer::path) return done(path, std::nullopt);
        done(std::nullopt, place);
      });
    });
  });
}

void AppUI::pickPaths(std::function<void(nlohmann::json, nlohmann::json)> done) {
  std::weak_ptr<AppUI> weak = weak_from_this();
  const OpenPanelSpec spec{true, true, true, std::nullopt, "Choose"};
  platform_.panels.open(spec, [weak, done](std::optional<std::vector<std::string>> chosen) {
    auto self = weak.lock();
    // A cancelled panel, or a gone AppUI, answers with two empty JSON arrays.
    if (!self || !chosen) return done(nlohmann::json::array(), nlohmann::json::array());
    self->platform_.dispatch.background([weak, done, items = *chosen] {
      auto worker = weak.lock();
      if (!worker) return;
      auto picks = nlohmann::json::array();
      std::vector<std::string> refused;
      bool notText = false;
      for (const auto& path : items) {
        // As for one folder: a name that is not UTF-8 is left out.
        if (!isValidUtf8(path)) {
          notText = true;
          continue;
        }
        struct stat st {};
        // A path that stat cannot read is skipped without a word. stat also decides whether the
        // child lists a folder or reads a file.
        if (::stat(path.c_str(), &st) != 0) continue;
        const bool folder = S_ISDIR(st.st_mode);
        switch (testRead(worker->values_, path, folder, worker->timings_.pickChildLimit)) {
          case PickAnswer::path:
            // Each accepted pick becomes an object holding its path and whether it is a folder.
            picks.push_back({{"path", path}, {"folder", folder}});
            break;
          case PickAnswer::refused: {
            const auto place = pickedPlace(path, worker->values_.userHome);
            // Refused picks that map to the same place are listed once.
            if (std::find(refused.begin(), refused.end(), place) == refused.end()) {
              refused.push_back(place);
            }
            break;
          }
          case PickAnswer::none:
            break;
        }
      }
      if (notText) worker->log("[merbit] picks were left out: their names are not UTF-8 text.");
      if (!refused.empty()) {
        std::string joined;
        // The places are joined with ", ", so the refused list ["A", "B"] is logged as "A, B".
        for (const auto& place : refused) joined += (joined.empty() ? "" : ", ") + place;
        worker->log("[merbit] folder picks refused: " + joined);
      }
      // Both lists reach done on the main thread; the refused places become a JSON array of
      // strings.
      worker->platform_.dispatch.main(
          [done, picks, refused] { done(picks, nlohmann::json(refused)); });
    });
  });
}

void AppUI::saveLook(const std::string& name, const std::string& text,
                     std::function<void(std::optional<std::string>)> done) {
  // Text over kLookLimit answers nothing, and no panel opens.
  if (text.size() > kLookLimit) return done(std::nullopt);
  const SavePanelSpec spec{downloadsFolder(values_.processEnv, values_.userHome),
                           suggestedLookName(name)};
  platform_.panels.save(spec, [done, text](std::optional<std::string> path) {
    // A cancelled panel or a failed write answers nothing. On success only the file's last path
    // component is given back.
    if (!path || !writeFileAtomically(*path, text)) return done(std::nullopt);
    done(lastComponent(*path));
  });
}

void AppUI::postNotification(const std::string& title, const std::optional<std::string>& body,
                             const std::string& tag, std::function<void(bool)> done) {
  // The tag length is counted in characters. An empty tag, or one over 200, answers false without
  // posting.
  const size_t tagLength = characterCount(tag);
  const auto* center = platform_.notifications;
  if (!center || !center->available() || tagLength == 0 || tagLength > kTagLimit) {
    return done(false);
  }
  std::weak_ptr<AppUI> weak = weak_from_this();
  std::optional<std::string> shortBody;
  // A missing body stays missing; a given one is cut to 240 graphemes.
  if (body) shortBody = firstGraphemes(*body, kBodyLimit);
  platform_.notifications->post(
      tag, firstGraphemes(title, kTitleLimit), shortBody,
      [weak, tag, done](std::optional<std::string> error) {
        auto self = weak.lock();
        if (!self) return;
        self->log(error ? "[merbit] a notification did not show: " + *error
                        : "[merbit] notification posted: " + tag);
        // done runs on the main thread, true only when the post reported no error. It is not
        // called if the AppUI is gone by then.
        self->platform_.dispatch.onMainThread([done, ok = !error] { done(ok); });
      });
}

// Answers "denied", "granted" or "unknown", or nothing when there is no notification center.
void AppUI::notifyPermission(bool ask, std::function<void(std::optional<std::string>)> done) {
  auto* center = platform_.notifications;
  if (!center || !center->available()) return done(std::nullopt);
  std::weak_ptr<AppUI> weak = weak_from_this();
  center->authorization([weak, ask, done](NotifyAuthorization status) {
    auto self = weak.lock();
    if (!self) return;
    auto answer = [self, done](std::string word) {
      self->platform_.dispatch.onMainThread([done, word] { done(word); });
    };
    switch (status) {
      case NotifyAuthorization::denied:
        return answer("denied");
      case NotifyAuthorization::granted:
        return answer("granted");
      case NotifyAuthorization::notDetermined:
        // With ask false, an undecided permission is reported as "unknown" and never requested.
        if (!ask) return answer("unknown");
        self->platform_.notifications->requestAuthorization(
            [weak, done](std::optional<std::string> error) {
              auto again = weak.lock();
              if (!again) return;
              if (error) again->log("[merbit] the notification permission failed: " + *error);
              // After the request, the status is read again with ask false, so one call asks the
              // person at most once. An error is logged, but the new status is still read and
              // answered.
              again->notifyPermission(false, done);
            });
    }
  });
}

void AppUI::notificationClicked(const std::string& tag) {
  // The click is logged on the calling thread; the window work follows on the main thread.
  log("[merbit] notification clicked: " + tag);
  std::weak_ptr<AppUI> weak = weak_from_this();
  platform_.dispatch.onMainThread([weak, tag] {
    auto self = weak.lock();
    if (!self) return;
    self->openWindow();
    // The window comes forward in every case, but the event goes only to the office page.
    if (!self->currentUrlIsOffice()) return;
    // The tag is wrapped in a JSON array so it reaches the script as a string literal. If that
    // encoding fails, no event is sent.
    const auto array = platformJson(nlohmann::json::array({tag}));
    if (!array) return;
    self->platform_.web.evaluate(
        "(function (a) { window.dispatchEvent(new CustomEvent('merbit-notify-click', { detail: "
        "a[0] })); })(" +
        *array + ")");
  });
}

}  // namespace merbit
