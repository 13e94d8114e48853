#pragma once
// Which navigations the window keeps out and how a kept-out file reaches
// the office page instead.
#include <string>

#include "app/util/url.hpp"

namespace merbit {

bool isRawFileScheme(const std::string& scheme);
bool isInWindowScheme(const std::string& scheme);
bool isOutsideScheme(const std::string& scheme);

bool showsRawFile(const Url& url, bool isOffice);

bool windowRefuses(const Url& url, bool mainFrame, bool download, bool isOffice);

// The page script that dispatches "merbit-file-click" with the URL text.
std::string fileClickScript(const std::string& url, bool download);

}  // namespace merbit
