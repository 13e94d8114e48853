#pragma once

#include "../curl_library.hpp"

#include <memory>

namespace merbit::key {

// Owning handles for libcurl objects (the library is loaded by then).
struct CurlEasyCleanup {
  void operator()(CURL* easy) const { curl().easyCleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlMultiCleanup {
  void operator()(CURLM* multi) const { curl().multiCleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;

struct CurlSlistFree {
  void operator()(curl_slist* list) const { curl().slistFreeAll(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;

}  // namespace merbit::key
