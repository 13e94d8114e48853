/*
 * Finds the executable's own path through /proc/self/exe, loads "merbit-desktop.so" from the same
 * folder, and hands the whole command line to its merbit_desktop_main entry, whose status becomes
 * the process's.
 */
#include "app/entry/desktop_module.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/util/files.hpp"

namespace merbit {

int runDesktopModule(int argc, char** argv) {
  char self[PATH_MAX] = {};
  // readlink does not end the string with a null, so one byte is kept free and the returned length
  // builds the string.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    std::fprintf(stderr, "Merbit: the executable's own path is unknown\n");
    return 1;
  }
  const std::string module =
      parentFolder(std::string(self, static_cast<size_t>(length))) + "/merbit-desktop.so";
  // The handle is never closed: the module runs until the process ends.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "Merbit: the desktop module did not load: %s\n", ::dlerror());
    return 1;
  }
  using Entry = int (*)(int, char**);
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "merbit_desktop_main"));
  if (!entry) {
    std::fprintf(stderr, "Merbit: the desktop module has no entry: %s\n", ::dlerror());
    return 1;
  }
  return entry(argc, argv);
}

}  // namespace merbit
