#include "transfer_pause.hpp"

#include <dlfcn.h>

namespace merbit::key {
namespace {

using EasyPause = decltype(&::curl_easy_pause);

// From the library curl() has loaded (by this soname; it stays loaded for the life of the
// process, so opening it again only finds it).
EasyPause pauseFunction() {
  static const EasyPause pause = [] {
    curl();
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    void* symbol = library == nullptr ? nullptr : ::dlsym(library, "curl_easy_pause");
    if (symbol == nullptr) throw CurlUnavailable("libcurl.so.4 lacks curl_easy_pause");
    return reinterpret_cast<EasyPause>(symbol);
  }();
  return pause;
}

}  // namespace

void bindTransferPause() {
  pauseFunction();
}

CURLcode continueTransfer(CURL* easy) {
  return pauseFunction()(easy, CURLPAUSE_CONT);
}

}  // namespace merbit::key
