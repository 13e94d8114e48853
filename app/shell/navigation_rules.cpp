/*
 * Decides which URLs the window treats as raw files and refuses: blob: and data: everywhere, and
 * /api/ paths on the office. It also builds the script that passes such a URL to the office page
 * as an event.
 */
#include "app/shell/navigation_rules.hpp"

#include "app/util/json_text.hpp"

namespace merbit {

bool isRawFileScheme(const std::string& scheme) {
  return scheme == "blob" || scheme == "data";
}

bool isInWindowScheme(const std::string& scheme) {
  return scheme == "about" || isRawFileScheme(scheme);
}

bool isOutsideScheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool showsRawFile(const Url& url, bool isOffice) {
  if (isRawFileScheme(url.scheme)) return true;
  return isOffice && url.path.starts_with("/api/");
}

bool windowRefuses(const Url& url, bool mainFrame, bool download, bool isOffice) {
  if (download && (isOffice || isRawFileScheme(url.scheme))) return true;
  return mainFrame && showsRawFile(url, isOffice);
}

std::string fileClickScript(const std::string& url, bool download) {
  // Encoding a one-element array quotes the URL as a script literal and [0] unwraps it; a failed
  // encoding yields an empty string.
  const std::string array = platformJson(nlohmann::json::array({url})).value_or("[\"\"]");
  return "window.dispatchEvent(new CustomEvent('merbit-file-click', { detail: { url: " + array +
         "[0], download: " + (download ? "true" : "false") + " } }))";
}

}  // namespace merbit
