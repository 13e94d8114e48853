/*
 * Builds the ordered list of preferred languages from environment values. Every LANGUAGE entry
 * comes first, followed by at most one locale taken from LC_ALL, LC_MESSAGES or LANG.
 */
#include "app/util/preferred_languages.hpp"

#include "app/util/text.hpp"

namespace merbit {
namespace {

std::string get(const Environment& env, const char* name) {
  const auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

bool namesLanguage(const std::string& locale) {
  // Locale names such as "C.UTF-8" also name no language.
  return !locale.empty() && locale != "C" && locale != "POSIX" && !locale.starts_with("C.");
}

}  // namespace

std::vector<std::string> preferredLanguages(const Environment& env) {
  auto out = split(get(env, "LANGUAGE"), ':', true);
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string locale = get(env, name);
    if (locale.empty()) continue;
    if (namesLanguage(locale)) out.push_back(locale);
    // The first non-empty variable ends the search even when it names no language, so LC_ALL=C
    // hides a Turkish LANG.
    break;
  }
  return out;
}

bool prefersTurkish(const Environment& env) {
  const auto languages = preferredLanguages(env);
  return !languages.empty() && lowercased(languages.front()).starts_with("tr");
}

}  // namespace merbit
