/*
 * Loads libcurl at run time with dlopen and fills a CurlLibrary table with function pointers
 * looked up by name. curl() builds the table once through a function-local static, and it throws
 * CurlUnavailable when the library or any symbol is missing. curlInitialized() goes through curl()
 * and runs curl_global_init a single time.
 */
#include "common/curl_library.hpp"

#include <dlfcn.h>

#include <string>

namespace merbit {
namespace {

// The soname the linker would record.
constexpr const char* kSoname = "libcurl.so.4";

// Looks up one symbol and stores it with the slot's own pointer type. A missing symbol throws with
// the symbol's name, so a partly filled table is never returned.
template <typename F>
void bind(void* library, const char* name, F& slot) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) throw CurlUnavailable(std::string(kSoname) + " lacks " + name);
  slot = reinterpret_cast<F>(symbol);
}

CurlLibrary load() {
  // The handle stays open for the life of the process.
  void* library = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    throw CurlUnavailable(std::string("could not load ") + kSoname + ": " + ::dlerror());
  }
  CurlLibrary api{};
  bind(library, "curl_global_init", api.globalInit);
  bind(library, "curl_global_cleanup", api.globalCleanup);
  bind(library, "curl_free", api.free);
  bind(library, "curl_url", api.url);
  bind(library, "curl_url_set", api.urlSet);
  bind(library, "curl_url_get", api.urlGet);
  bind(library, "curl_url_cleanup", api.urlCleanup);
  bind(library, "curl_easy_init", api.easyInit);
  bind(library, "curl_easy_setopt", api.easySetopt);
  bind(library, "curl_easy_perform", api.easyPerform);
  bind(library, "curl_easy_getinfo", api.easyGetinfo);
  bind(library, "curl_easy_cleanup", api.easyCleanup);
  bind(library, "curl_slist_append", api.slistAppend);
  bind(library, "curl_slist_free_all", api.slistFreeAll);
  bind(library, "curl_multi_init", api.multiInit);
  bind(library, "curl_multi_setopt", api.multiSetopt);
  bind(library, "curl_multi_add_handle", api.multiAddHandle);
  bind(library, "curl_multi_remove_handle", api.multiRemoveHandle);
  bind(library, "curl_multi_perform", api.multiPerform);
  bind(library, "curl_multi_poll", api.multiPoll);
  bind(library, "curl_multi_info_read", api.multiInfoRead);
  bind(library, "curl_multi_cleanup", api.multiCleanup);
  return api;
}

}  // namespace

const CurlLibrary& curl() {
  // If load throws, the static stays uninitialised and the next call tries to load again.
  static const CurlLibrary library = load();
  return library;
}

const CurlLibrary& curlInitialized() {
  static const CurlLibrary& library = []() -> const CurlLibrary& {
    const CurlLibrary& loaded = curl();
    // This runs inside the static's initialiser, so concurrent first callers wait here and
    // curl_global_init runs only once.
    loaded.globalInit(CURL_GLOBAL_DEFAULT);
    return loaded;
  }();
  return library;
}

}  // namespace merbit
