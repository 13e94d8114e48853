// Modes over the navigation rules of the window.
#include "app/entry/modes.hpp"
#include "app/shell/navigation_rules.hpp"
#include "app/util/url.hpp"

namespace merbit {

int windowRefusesMode(const ModeCall& call) {
  // A URL is parsed only when exactly four arguments follow the flag, so a wrong count and an
  // unparsable URL both print the usage.
  const auto url = call.rest.size() == 4 ? parseUrl(call.rest[0]) : std::nullopt;
  if (!url) {
    return usage(
        "usage: Merbit --window-refuses <url> <main|frame> <link|download> <office|outside>");
  }
  // Each word is compared with one choice only; anything else counts as the other choice.
  const bool refuses = windowRefuses(*url, call.rest[1] == "main", call.rest[2] == "download",
                                     call.rest[3] == "office");
  printLine(refuses ? "refuse" : "allow");
  return 0;
}

int fileClickScriptMode(const ModeCall& call) {
  if (call.rest.size() != 2)
    return usage("usage: Merbit --file-click-script <url> <link|download>");
  printLine(fileClickScript(call.rest[0], call.rest[1] == "download"));
  return 0;
}

}  // namespace merbit
