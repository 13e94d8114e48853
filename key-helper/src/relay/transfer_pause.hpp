#pragma once

#include "common/curl_library.hpp"

namespace merbit::key {

// Finds curl_easy_pause in the loaded libcurl, once; throws CurlUnavailable when it lacks it.
// The relay calls it before any transfer starts, so that a broken library is reported at start.
void bindTransferPause();

// curl_easy_pause(easy, CURLPAUSE_CONT): lets a transfer that paused itself from its write
// callback go on.
CURLcode continueTransfer(CURL* easy);

}  // namespace merbit::key
