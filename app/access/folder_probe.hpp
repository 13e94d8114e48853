#pragma once
// Reading places as the app itself: opening a folder, listing one, and the
// check for other apps' data.
#include <cstdint>
#include <string>
#include <vector>

#include "app/access/access_words.hpp"

namespace merbit {

// Opens the folder (no entry is read); the word follows the error number.
AccessResult probeFolder(const std::string& path);

struct FolderNames {
  std::vector<std::string> names;  // directory order, hidden entries left out
  int32_t error = 0;               // 0 when the listing ended normally
};
FolderNames folderNames(const std::string& path);

// Other apps' data is not protected on Linux, so this row never applies:
// the answer is always "not on this computer".
AccessResult probeOtherAppData(const std::string& home);

// The container check where such a protection exists: reads the data folder
// of one app container under <home>/Library/Containers other than ownId.
AccessResult probeContainers(const std::string& home, const std::string& ownId);

}  // namespace merbit
