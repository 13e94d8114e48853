/*
 * Maps access words and rows to their display texts and keys and back. It also holds the pure
 * rules that reduce raw results to one word. accessWord reads an open's error number,
 * childErrorWord reads a child's exit status and error text, rowWord folds several words into one,
 * and pickAnswer turns a child's word into a pick answer. plugInKey and diskImageRule classify a
 * disk for the removable row.
 */
#include "app/access/access_words.hpp"

#include <cerrno>

#include "app/util/text.hpp"

namespace merbit {

std::string_view wordText(AccessWord word) {
  switch (word) {
    case AccessWord::allowed:
      return "Allowed";
    case AccessWord::notAllowed:
      return "Not allowed";
    case AccessWord::notOnThisMac:
      return "Not on this computer";
    case AccessWord::couldNotCheck:
      break;
  }
  // couldNotCheck, and any value outside the enum, falls through to here.
  return "Could not check";
}

std::string_view wordKey(AccessWord word) {
  switch (word) {
    case AccessWord::allowed:
      return "allowed";
    case AccessWord::notAllowed:
      return "not_allowed";
    case AccessWord::notOnThisMac:
      return "not_on_this_mac";
    case AccessWord::couldNotCheck:
      break;
  }
  return "could_not_check";
}

std::optional<AccessWord> accessWordFromText(std::string_view text) {
  for (const auto word : {AccessWord::allowed, AccessWord::notAllowed, AccessWord::notOnThisMac,
                          AccessWord::couldNotCheck}) {
    // Only the exact display text matches, so a difference in case or spacing gives none.
    if (wordText(word) == text) return word;
  }
  return std::nullopt;
}

std::string_view rowKey(AccessRow row) {
  switch (row) {
    case AccessRow::desktop:
      return "desktop";
    case AccessRow::documents:
      return "documents";
    case AccessRow::downloads:
      return "downloads";
    case AccessRow::music:
      return "music";
    case AccessRow::otherApps:
      // The other apps row uses the key "app_data", not a key after its enum name.
      return "app_data";
    case AccessRow::network:
      return "network_volumes";
    case AccessRow::removable:
      break;
  }
  return "removable_volumes";
}

std::optional<AccessRow> accessRowFromRaw(int raw) {
  // Accepts exactly the raw values the enum's members take, desktop = 1 through removable = 7.
  if (raw < 1 || raw > 7) return std::nullopt;
  return static_cast<AccessRow>(raw);
}

std::optional<AccessRow> accessRowFromKey(std::string_view key) {
  for (const AccessRow row : kAllAccessRows) {
    if (rowKey(row) == key) return row;
  }
  return std::nullopt;
}

std::string_view pickAnswerText(PickAnswer answer) {
  switch (answer) {
    case PickAnswer::path:
      return "path";
    case PickAnswer::refused:
      return "refused";
    case PickAnswer::none:
      break;
  }
  return "none";
}

AccessWord accessWord(int32_t errorNumber) {
  // 0 means the open succeeded. EPERM is read as a refusal, and ENOENT and ENOTDIR as the place
  // not existing. Every other error, EACCES included, means could not check.
  switch (errorNumber) {
    case 0:
      return AccessWord::allowed;
    case EPERM:
      return AccessWord::notAllowed;
    case ENOENT:
    case ENOTDIR:
      return AccessWord::notOnThisMac;
    default:
      return AccessWord::couldNotCheck;
  }
}

ChildWord childErrorWord(int32_t exitStatus, std::string_view errors) {
  int refused = 0;
  // Refusal lines are counted before the exit is looked at, so even a successful exit reports how
  // many lines were refused. Example: exit 2 with two lines holding "Operation not permitted"
  // gives notAllowed with refused 2.
  for (const auto& line : split(errors, '\n', true)) {
    if (line.find("Operation not permitted") != std::string::npos) ++refused;
  }
  if (exitStatus == 0) return {AccessWord::allowed, refused};
  if (refused > 0) return {AccessWord::notAllowed, refused};
  // A missing place is reported only when no line was refused, and the refused count is then zero.
  if (errors.find("No such file") != std::string_view::npos) return {AccessWord::notOnThisMac, 0};
  return {AccessWord::couldNotCheck, 0};
}

AccessWord rowWord(std::span<const AccessWord> words) {
  // No words at all means there was no place to check.
  if (words.empty()) return AccessWord::notOnThisMac;
  bool late = false;
  for (const AccessWord word : words) {
    // One refusal decides the row at once. Otherwise any could not check wins over allowed, and
    // notOnThisMac mixed with allowed counts as allowed. Example: {allowed, notOnThisMac} gives
    // allowed.
    if (word == AccessWord::notAllowed) return AccessWord::notAllowed;
    late = late || word == AccessWord::couldNotCheck;
  }
  return late ? AccessWord::couldNotCheck : AccessWord::allowed;
}

PickAnswer pickAnswer(AccessWord child, const std::function<bool()>& appReads) {
  switch (child) {
    case AccessWord::allowed:
      return PickAnswer::path;
    case AccessWord::notAllowed:
      return PickAnswer::refused;
    case AccessWord::notOnThisMac:
    case AccessWord::couldNotCheck:
      break;
  }
  // Only a missing or unchecked child read falls back to asking whether the app itself can read
  // the place.
  return appReads() ? PickAnswer::path : PickAnswer::none;
}

std::optional<std::string> plugInKey(std::optional<bool> local, std::optional<bool> inside,
                                     std::optional<bool> removable, std::optional<bool> ejectable) {
  // A local flag that is false or unknown, or an inside flag that is true, gives none. Unknown
  // removable or ejectable flags count as false.
  if (local != true || inside == true) return std::nullopt;
  const bool isRemovable = removable == true;
  const bool isEjectable = ejectable == true;
  // Example: removable unknown and ejectable true gives "ejectable".
  if (isRemovable && isEjectable) return "both";
  if (isRemovable) return "removable";
  if (isEjectable) return "ejectable";
  return std::nullopt;
}

bool diskImageRule(const std::optional<std::string>& model,
                   const std::optional<std::string>& wire) {
  if (model) {
    // Only blanks and tabs at either end are trimmed. So "  Disk Image\t" matches, but the same
    // words in another case do not.
    std::string_view rest = *model;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    if (rest == "Disk Image") return true;
  }
  // A disk whose wire is "Virtual Interface" counts as an image whatever its model.
  return wire && *wire == "Virtual Interface";
}

}  // namespace merbit
