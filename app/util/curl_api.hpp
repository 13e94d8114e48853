#pragma once
// libcurl, loaded the first time something needs it. Linking it outright
// costs every start of the program about twenty milliseconds of library
// loading, which the command-line modes that never touch the network must
// not pay.
#include <curl/curl.h>

#include <memory>

namespace merbit {

struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_free) free;
};

// The loaded library; throws std::runtime_error when libcurl is missing.
// Thread-safe; curl_global_init has run once before this returns.
const CurlApi& curlApi();

// Owners of libcurl's handles.
struct CurlFree {
  void operator()(CURL* easy) const { curlApi().easy_cleanup(easy); }
  void operator()(curl_slist* list) const { curlApi().slist_free_all(list); }
  void operator()(CURLU* url) const { curlApi().url_cleanup(url); }
  void operator()(char* text) const { curlApi().free(text); }
};
using CurlEasy = std::unique_ptr<CURL, CurlFree>;
using CurlList = std::unique_ptr<curl_slist, CurlFree>;
using CurlUrl = std::unique_ptr<CURLU, CurlFree>;
using CurlText = std::unique_ptr<char, CurlFree>;

}  // namespace merbit
