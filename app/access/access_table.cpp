/*
 * Builds the access table the page shows and answers it one row at a time. macAccessRows picks the
 * rows from the mounted volumes. probeRow sends a row to a folder open or a volume check.
 * macAccessReply wraps that probe with a log line and a small key/value reply, which replyText
 * turns into JSON. Remembered answers round-trip through the user defaults with loadAccessKept and
 * saveAccessKept, while keptView and keepWord decide which stored words still count for the
 * running build. pickedPlace maps a chosen path to a row key or "other".
 */
#include "app/access/access_table.hpp"

#include "app/access/folder_probe.hpp"
#include "app/access/volume_probe.hpp"
#include "app/util/build_id.hpp"
#include "app/util/json_text.hpp"
#include "app/util/server_log.hpp"

namespace merbit {
namespace {

// True for the folder itself or a path below it. Example: folder "/home/u/Desktop" and path
// "/home/u/Desktop2" fails, because the character after the prefix is '2', not '/'.
bool under(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// A stored map of texts; anything else is read as empty.
TextMap textMap(const nlohmann::json& value) {
  TextMap out;
  if (!value.is_object()) return out;
  for (const auto& [key, item] : value.items()) {
    // One non-text value voids the whole map, not just that entry.
    if (!item.is_string()) return {};
    out.emplace(key, item.get<std::string>());
  }
  return out;
}

std::optional<std::string> text(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

nlohmann::json macAccessRows(const std::vector<Volume>& volumes) {
  bool network = false;
  bool removable = false;
  for (const auto& volume : volumes) {
    // Any non-local volume is enough to add the network row, and its disk facts are not looked at.
    if (!volume.local) {
      network = true;
      continue;
    }
    if (!volume.disk) continue;
    const DiskFacts& disk = *volume.disk;
    // A local disk counts as removable when plugInKey gives a key and the disk is not a disk
    // image. local is passed as true because only local volumes reach this point.
    if (plugInKey(true, disk.internal, disk.removable, disk.ejectable) &&
        !diskImageRule(disk.model, disk.wire)) {
      removable = true;
    }
  }
  nlohmann::json rows = nlohmann::json::array();
  // The four home folder rows are always listed, in this order. The other apps row is never listed
  // here.
  for (const AccessRow row :
       {AccessRow::desktop, AccessRow::documents, AccessRow::downloads, AccessRow::music}) {
    rows.push_back(rowKey(row));
  }
  if (network) rows.push_back(rowKey(AccessRow::network));
  if (removable) rows.push_back(rowKey(AccessRow::removable));
  return {{"rows", rows}, {"adHoc", appIsAdHoc()}};
}

nlohmann::json macAccessRows() {
  return macAccessRows(mountedVolumes());
}

AccessResult probeRow(AccessRow row, const std::string& home, const std::string& root) {
  switch (row) {
    case AccessRow::desktop:
      return probeFolder(home + "/Desktop");
    case AccessRow::documents:
      return probeFolder(home + "/Documents");
    case AccessRow::downloads:
      return probeFolder(home + "/Downloads");
    case AccessRow::music:
      return probeFolder(home + "/Music/Music");
    case AccessRow::otherApps:
      return probeOtherAppData(home);
    case AccessRow::network:
    case AccessRow::removable:
      break;
  }
  // Only the network and removable rows reach the volume check, with root as the prefix for the
  // system's folders.
  return probeVolumes(row, root);
}

std::optional<TextMap> macAccessReply(const std::string& key, const RowProbe& probe,
                                      const std::string& logPath) {
  const auto row = accessRowFromKey(key);
  // An unknown key returns before the probe runs, so nothing is logged.
  if (!row) return std::nullopt;
  const AccessResult result = probe(*row);
  std::string line = "[merbit] mac access " + key + ": " + std::string(wordKey(result.word));
  // Only the removable row adds the probe's note to the log line. The reply carries just the row
  // key and the word key, never the note or the seconds.
  if (*row == AccessRow::removable && !result.note.empty()) line += " (" + result.note + ")";
  appendLog(logPath, line);
  return TextMap{{"row", key}, {"result", std::string(wordKey(result.word))}};
}

std::string replyText(const std::optional<TextMap>& reply) {
  if (!reply) return "null";
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : *reply) object[key] = value;
  // If platformJson yields nothing, the text falls back to "null", the same as for no reply.
  return platformJson(object).value_or("null");
}

AccessKept loadAccessKept(const UserDefaults& defaults) {
  const auto stored = defaults.read();
  // A missing key reads as a null JSON value, which textMap and text turn into an empty map and no
  // text.
  const auto field = [&](std::string_view key) {
    const auto it = stored.find(key);
    return it == stored.end() ? nlohmann::json() : *it;
  };
  return {textMap(field(kAccessWordsKey)), text(field(kAccessBuildKey)),
          text(field(kAccessNotedBuildKey)), textMap(field(kAccessOlderWordsKey))};
}

void saveAccessKept(const AccessKept& kept, const UserDefaults& defaults) {
  defaults.update([&](nlohmann::json& object) {
    const auto setText = [&](std::string_view key, const std::optional<std::string>& value) {
      // An absent build or noted build removes its key instead of storing a null.
      if (value) {
        object[std::string(key)] = *value;
      } else {
        object.erase(std::string(key));
      }
    };
    object[std::string(kAccessWordsKey)] = kept.words;
    setText(kAccessBuildKey, kept.build);
    setText(kAccessNotedBuildKey, kept.noted);
    object[std::string(kAccessOlderWordsKey)] = kept.older;
  });
}

KeptView keptView(const AccessKept& kept, const std::string& build, bool adHoc) {
  // kept.build is optional and compares false when empty, so words stored without a build only
  // stay current when the app is not ad hoc.
  const bool sameBuild = kept.build == build;
  KeptView view;
  // Words stay current when this build stored them or the app is not ad hoc. In that case older
  // words show as before only for rows without a current word.
  if (sameBuild || !adHoc) {
    view.words = kept.words;
    for (const auto& [row, word] : kept.older) {
      if (!kept.words.contains(row)) view.before.emplace(row, word);
    }
  } else {
    // An ad hoc app on a new build keeps no current words: the stored words move into before and
    // override older entries for the same row.
    view.before = kept.older;
    for (const auto& [row, word] : kept.words) view.before[row] = word;
  }
  // Set only when a build was stored, the app is ad hoc, the build changed and this build is not
  // yet noted. Example: stored "a", running "b" and noted "a" gives true; noted "b" gives false.
  view.afterUpdate = kept.build && adHoc && *kept.build != build && kept.noted != build;
  return view;
}

AccessKept keepWord(const AccessKept& kept, const std::string& row, const std::string& word,
                    const std::string& build, bool adHoc) {
  // The new word goes on top of the view for this build, so on a changed ad hoc build the old
  // words first move to older. The stored build becomes the running one and noted is carried over
  // unchanged.
  KeptView view = keptView(kept, build, adHoc);
  view.words[row] = word;
  view.before.erase(row);
  return {std::move(view.words), build, kept.noted, std::move(view.before)};
}

bool openPrivacySettings() {
  // Always false: nothing is opened.
  return false;
}

std::string pickedPlace(const std::string& path, const std::string& home,
                        const std::vector<Volume>& volumes) {
  for (const AccessRow row : {AccessRow::desktop, AccessRow::documents, AccessRow::downloads}) {
    static constexpr const char* kFolders[] = {"/Desktop", "/Documents", "/Downloads"};
    // kFolders is indexed by the row's value minus one, which lines up because desktop, documents
    // and downloads are 1, 2 and 3.
    if (under(path, home + kFolders[static_cast<int>(row) - 1])) return std::string(rowKey(row));
  }
  // The volume the path lies on, other than the root file system.
  const Volume* on = nullptr;
  for (const auto& volume : volumes) {
    if (volume.path == "/" || !under(path, volume.path)) continue;
    // The longest matching mount point wins. Example: with volumes "/mnt" and "/mnt/disk", the
    // path "/mnt/disk/a" picks "/mnt/disk".
    if (!on || volume.path.size() > on->path.size()) on = &volume;
  }
  // A path that lies only on the root file system, or on no listed volume, is "other".
  if (!on) return "other";
  // A local volume is reported as removable whatever its disk facts; a non-local one is reported
  // as network.
  return std::string(rowKey(on->local ? AccessRow::removable : AccessRow::network));
}

std::string pickedPlace(const std::string& path, const std::string& home) {
  return pickedPlace(path, home, mountedVolumes());
}

}  // namespace merbit
