/*
 * Loads libcurl at run time and keeps a table of its function pointers. load opens the library,
 * bind fills each field by symbol name, and curl_global_init runs before the table is handed out.
 * curlApi builds the table once, in a function-local static.
 */
#include "app/util/curl_api.hpp"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace merbit {
namespace {

template <typename Fn>
void bind(void* library, Fn& slot, const char* name) {
  void* symbol = ::dlsym(library, name);
  // A missing symbol throws with its name, so a partly filled table is never returned.
  if (!symbol) throw std::runtime_error(std::string("libcurl lacks ") + name);
  slot = reinterpret_cast<Fn>(symbol);
}

CurlApi load() {
  // The handle stays open for the life of the process.
  void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) throw std::runtime_error(std::string("libcurl did not load: ") + ::dlerror());
  CurlApi api{};
  bind(library, api.global_init, "curl_global_init");
  bind(library, api.easy_init, "curl_easy_init");
  bind(library, api.easy_setopt, "curl_easy_setopt");
  bind(library, api.easy_perform, "curl_easy_perform");
  bind(library, api.easy_getinfo, "curl_easy_getinfo");
  bind(library, api.easy_cleanup, "curl_easy_cleanup");
  bind(library, api.easy_strerror, "curl_easy_strerror");
  bind(library, api.slist_append, "curl_slist_append");
  bind(library, api.slist_free_all, "curl_slist_free_all");
  bind(library, api.url, "curl_url");
  bind(library, api.url_cleanup, "curl_url_cleanup");
  bind(library, api.url_set, "curl_url_set");
  bind(library, api.url_get, "curl_url_get");
  bind(library, api.free, "curl_free");
  api.global_init(CURL_GLOBAL_DEFAULT);
  return api;
}

}  // namespace

const CurlApi& curlApi() {
  // If load throws, the static stays uninitialised and the next call tries again.
  static const CurlApi api = load();
  return api;
}

}  // namespace merbit
