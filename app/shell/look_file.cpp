/*
 * Offers a save name for a look: the name's last component when something precedes the look
 * extension, else a fixed default.
 */
#include "app/shell/look_file.hpp"

#include "app/util/files.hpp"

namespace merbit {

std::string suggestedLookName(const std::string& name) {
  const std::string last = lastComponent(name);
  if (last.size() > kLookExtension.size() && last.ends_with(kLookExtension)) return last;
  return "office-look.merbit-look.json";
}

}  // namespace merbit
