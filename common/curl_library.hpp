#pragma once
// libcurl, loaded the first time something needs it. Linking it outright would
// make every start of Merbit and merbit-key load its long chain of TLS,
// HTTP/2, LDAP and Kerberos libraries (about 20 ms of CPU), which the
// command-line modes that never touch the network must not pay.
#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>

#include <memory>
#include <stdexcept>

namespace merbit {

struct CurlLibrary {
  decltype(&::curl_global_init) globalInit;
  decltype(&::curl_global_cleanup) globalCleanup;
  decltype(&::curl_free) free;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) urlSet;
  decltype(&::curl_url_get) urlGet;
  decltype(&::curl_url_cleanup) urlCleanup;
  decltype(&::curl_easy_init) easyInit;
  decltype(&::curl_easy_setopt) easySetopt;
  decltype(&::curl_easy_perform) easyPerform;
  decltype(&::curl_easy_getinfo) easyGetinfo;
  decltype(&::curl_easy_cleanup) easyCleanup;
  decltype(&::curl_slist_append) slistAppend;
  decltype(&::curl_slist_free_all) slistFreeAll;
  decltype(&::curl_multi_init) multiInit;
  decltype(&::curl_multi_setopt) multiSetopt;
  decltype(&::curl_multi_add_handle) multiAddHandle;
  decltype(&::curl_multi_remove_handle) multiRemoveHandle;
  decltype(&::curl_multi_perform) multiPerform;
  decltype(&::curl_multi_poll) multiPoll;
  decltype(&::curl_multi_info_read) multiInfoRead;
  decltype(&::curl_multi_cleanup) multiCleanup;
};

// libcurl cannot be loaded: a broken installation. what() says why.
class CurlUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The loaded library; throws CurlUnavailable. Loading is thread-safe and
// happens once; the library stays loaded for the life of the process.
// curl_global_init has not necessarily run: the URL parser does not need it.
const CurlLibrary& curl();

// curl() once curl_global_init has run, which the first call does, once,
// whichever thread makes it. For programs that start transfers from more
// than one thread and never clean the library up.
const CurlLibrary& curlInitialized();

// Owners of libcurl's handles (the library is loaded by the time one exists).
// CURL and CURLM are both void to the compiler, so each has its own deleter.
struct CurlEasyCleanup {
  void operator()(CURL* easy) const { curl().easyCleanup(easy); }
};
struct CurlMultiCleanup {
  void operator()(CURLM* multi) const { curl().multiCleanup(multi); }
};
struct CurlFree {
  void operator()(CURLU* url) const { curl().urlCleanup(url); }
  void operator()(curl_slist* list) const { curl().slistFreeAll(list); }
  void operator()(char* text) const { curl().free(text); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;
using CurlUrl = std::unique_ptr<CURLU, CurlFree>;
using CurlList = std::unique_ptr<curl_slist, CurlFree>;
using CurlText = std::unique_ptr<char, CurlFree>;

}  // namespace merbit
