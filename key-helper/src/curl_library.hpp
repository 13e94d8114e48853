#pragma once

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

namespace merbit::key {

// libcurl, loaded the first time it is needed. Most runs of the tool (has, delete, storing or
// running a local connector) never touch it, and linking it would make every start load its
// long chain of TLS, HTTP/2, LDAP and Kerberos libraries: about 20 ms of CPU per run.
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

// The loaded library; throws CurlUnavailable when it cannot be loaded (a broken installation).
const CurlLibrary& curl();

struct CurlUnavailable {
  const char* reason;
};

}  // namespace merbit::key
