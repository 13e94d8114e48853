// Picks test-read by a child first, and look files.
#include "app/shell/picks.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/access/access_table.hpp"
#include "app/access/access_words.hpp"
#include "app/access/child_probe.hpp"
#include "app/shell/hops.hpp"
#include "app/shell/look_file.hpp"
#include "app/util/files.hpp"
#include "app/util/json_text.hpp"
#include "app/util/server_log.hpp"
#include "app/util/text.hpp"
#include "app/util/user_dirs.hpp"

namespace merbit {
namespace {

// The app's own check, combined with the child's answer in pickAnswer. Opening the directory is
// enough; nothing is listed.
bool appListsFolder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  ::closedir(dir);
  return true;
}

// Tests read permission for this process without opening the file.
bool appReadsFile(const std::string& path) {
  return ::access(path.c_str(), R_OK) == 0;
}

PickAnswer testRead(const ProcessValues& values, const std::string& path, bool folder,
                    double limit) {
  // A child process tries the read first: ls for a folder, head reading one byte for a file. Both
  // get "--", so a path starting with a dash is not taken as an option.
  const AccessWord word =
      folder ? runChild(values, "/bin/ls", {"--", path}, limit).word
             : runChild(values, "/usr/bin/head", {"-c", "1", "--", path}, limit).word;
  return pickAnswer(word, [&] { return folder ? appListsFolder(path) : appReadsFile(path); });
}

}  // namespace

Picks::Picks(const ProcessValues& values, Platform platform, double childLimit)
    : values_(values), platform_(platform), childLimit_(childLimit) {}

void Picks::log(const std::string& text) const {
  appendLog(values_.logPath, text);
}

void Picks::pickFolder(
    bool startInDownloads,
    std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
  OpenPanelSpec spec{false, true, false, std::nullopt, "Choose"};
  // Without the downloads start, startFolder stays nullopt.
  if (startInDownloads) spec.startFolder = downloadsFolder(values_.processEnv, values_.userHome);
  assertOnMain(platform_.dispatch);
  std::weak_ptr<Picks> weak = weak_from_this();
  platform_.panels.open(spec, [weak, done](std::optional<std::vector<std::string>> chosen) {
    auto self = weak.lock();
    // A cancelled panel, a destroyed object or any count other than one path all answer with
    // neither a path nor a place.
    if (!self || !chosen || chosen->size() != 1) return done(std::nullopt, std::nullopt);
    const std::string path = chosen->front();
    // The page gets paths as JSON text: a name that is not UTF-8 (an old
    // archive, a FAT stick) cannot reach it unchanged, and a repaired one
    // would name another file. The pick is answered as no answer.
    if (!isValidUtf8(path)) {
      self->log("[merbit] a folder pick was left out: its name is not UTF-8 text.");
      return done(std::nullopt, std::nullopt);
    }
    // The test read runs in the background, because it waits on a child for up to childLimit.
    inBackground(self->platform_.dispatch, weak, [done, path](Picks& worker) {
      const PickAnswer answer = testRead(worker.values_, path, true, worker.childLimit_);
      std::optional<std::string> place;
      // Only a refusal names the place; a none answer sends both values empty.
      if (answer == PickAnswer::refused) {
        place = pickedPlace(path, worker.values_.userHome);
        worker.log("[merbit] folder pick refused: " + *place);
      }
      worker.platform_.dispatch.main([done, answer, path, place] {
        if (answer == PickAnswer::path) return done(path, std::nullopt);
        done(std::nullopt, place);
      });
    });
  });
}

void Picks::pickPaths(std::function<void(nlohmann::json, nlohmann::json)> done) {
  assertOnMain(platform_.dispatch);
  std::weak_ptr<Picks> weak = weak_from_this();
  const OpenPanelSpec spec{true, true, true, std::nullopt, "Choose"};
  platform_.panels.open(spec, [weak, done](std::optional<std::vector<std::string>> chosen) {
    auto self = weak.lock();
    // A cancelled panel answers with two empty arrays.
    if (!self || !chosen) return done(nlohmann::json::array(), nlohmann::json::array());
    inBackground(self->platform_.dispatch, weak, [done, items = *chosen](Picks& worker) {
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
        // A path that stat cannot read is dropped without a note. stat follows links, so a link to
        // a folder is tested as a folder.
        if (::stat(path.c_str(), &st) != 0) continue;
        const bool folder = S_ISDIR(st.st_mode);
        switch (testRead(worker.values_, path, folder, worker.childLimit_)) {
          case PickAnswer::path:
            picks.push_back({{"path", path}, {"folder", folder}});
            break;
          case PickAnswer::refused: {
            const auto place = pickedPlace(path, worker.values_.userHome);
            // Refused places are kept once each: two refused picks with the same place give one
            // entry.
            if (std::find(refused.begin(), refused.end(), place) == refused.end()) {
              refused.push_back(place);
            }
            break;
          }
          case PickAnswer::none:
            break;
        }
      }
      // A single log line covers every name left out, however many there were.
      if (notText) worker.log("[merbit] picks were left out: their names are not UTF-8 text.");
      if (!refused.empty()) {
        std::string joined;
        // The separator is added only once joined already holds a place, giving "a, b".
        for (const auto& place : refused) joined += (joined.empty() ? "" : ", ") + place;
        worker.log("[merbit] folder picks refused: " + joined);
      }
      // refused becomes a JSON array of strings, and done runs on the main thread.
      worker.platform_.dispatch.main(
          [done, picks, refused] { done(picks, nlohmann::json(refused)); });
    });
  });
}

void Picks::saveLook(const std::string& name, const std::string& text,
                     std::function<void(std::optional<std::string>)> done) {
  assertOnMain(platform_.dispatch);
  // Text longer than kLookLimit bytes is refused before any panel opens.
  if (text.size() > kLookLimit) return done(std::nullopt);
  const SavePanelSpec spec{downloadsFolder(values_.processEnv, values_.userHome),
                           suggestedLookName(name)};
  platform_.panels.save(spec, [done, text](std::optional<std::string> path) {
    // A cancelled save, or a replaceFile that returns a value, answers nullopt. Otherwise the file
    // is written with mode 0644 and only its name is sent back.
    if (!path || replaceFile(*path, text, 0644).has_value()) return done(std::nullopt);
    done(lastComponent(*path));
  });
}

}  // namespace merbit
