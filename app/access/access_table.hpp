#pragma once
// The access table the office page shows: which rows this machine has, the
// check and the reply for one row, the answers remembered across builds,
// and the place a picked folder lies in.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/access/access_words.hpp"
#include "app/access/mount_table.hpp"
#include "app/util/user_defaults.hpp"

namespace merbit {

using TextMap = std::map<std::string, std::string>;

// {"adHoc": …, "rows": [row keys]} for these volumes. There is no row for
// other apps' data: Linux does not protect it.
nlohmann::json macAccessRows(const std::vector<Volume>& volumes);
nlohmann::json macAccessRows();

// root stands for the system's root folder in the volume rows (tests).
AccessResult probeRow(AccessRow row, const std::string& home, const std::string& root = "");

using RowProbe = std::function<AccessResult(AccessRow)>;

// Probes the row named by the key and logs the answer in the office log at
// logPath; none (and nothing probed or logged) for a key that names no row.
std::optional<TextMap> macAccessReply(const std::string& key, const RowProbe& probe,
                                      const std::string& logPath);

// JSON text with sorted keys; "null" for none.
std::string replyText(const std::optional<TextMap>& reply);

struct AccessKept {
  TextMap words;
  std::optional<std::string> build;
  std::optional<std::string> noted;
  TextMap older;
  bool operator==(const AccessKept&) const = default;
};

AccessKept loadAccessKept(const UserDefaults& defaults);
// Throws std::runtime_error with the reason when the defaults cannot be saved.
void saveAccessKept(const AccessKept& kept, const UserDefaults& defaults);

struct KeptView {
  TextMap words;
  TextMap before;
  bool afterUpdate = false;
};

KeptView keptView(const AccessKept& kept, const std::string& build, bool adHoc);
AccessKept keepWord(const AccessKept& kept, const std::string& row, const std::string& word,
                    const std::string& build, bool adHoc);

// There is no system privacy pane to open on Linux.
bool openPrivacySettings();

// "desktop", "documents", "downloads", "network_volumes",
// "removable_volumes" or "other".
std::string pickedPlace(const std::string& path, const std::string& home,
                        const std::vector<Volume>& volumes);
std::string pickedPlace(const std::string& path, const std::string& home);

}  // namespace merbit
