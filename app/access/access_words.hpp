#pragma once
// The vocabulary of the access checks: the rows of the access table, the four
// words a check ends in, the result of one check, the answer to a folder
// pick, and the pure rules that turn error numbers, a child's exit and error
// text, or several words into one word.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace merbit {

enum class AccessWord { allowed, notAllowed, notOnThisMac, couldNotCheck };

// "Allowed", "Not allowed", "Not on this computer", "Could not check".
std::string_view wordText(AccessWord word);
// "allowed", "not_allowed", "not_on_this_mac", "could_not_check".
std::string_view wordKey(AccessWord word);
// Exactly one of the four texts.
std::optional<AccessWord> accessWordFromText(std::string_view text);

enum class AccessRow { desktop = 1, documents, downloads, music, otherApps, network, removable };

inline constexpr AccessRow kAllAccessRows[] = {
    AccessRow::desktop,   AccessRow::documents, AccessRow::downloads, AccessRow::music,
    AccessRow::otherApps, AccessRow::network,   AccessRow::removable};

std::string_view rowKey(AccessRow row);
std::optional<AccessRow> accessRowFromRaw(int raw);
std::optional<AccessRow> accessRowFromKey(std::string_view key);

struct AccessResult {
  AccessWord word = AccessWord::couldNotCheck;
  double seconds = 0;
  std::string note;
};

enum class PickAnswer { path, refused, none };
std::string_view pickAnswerText(PickAnswer answer);

AccessWord accessWord(int32_t errorNumber);

struct ChildWord {
  AccessWord word;
  int refused;  // error lines that say "Operation not permitted"
};
ChildWord childErrorWord(int32_t exitStatus, std::string_view errors);

AccessWord rowWord(std::span<const AccessWord> words);

// appReads is only called when the child's word does not decide.
PickAnswer pickAnswer(AccessWord child, const std::function<bool()>& appReads);

std::optional<std::string> plugInKey(std::optional<bool> local, std::optional<bool> inside,
                                     std::optional<bool> removable, std::optional<bool> ejectable);

bool diskImageRule(const std::optional<std::string>& model, const std::optional<std::string>& wire);

}  // namespace merbit
