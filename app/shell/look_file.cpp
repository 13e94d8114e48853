#include "app/shell/look_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "app/util/files.hpp"
#include "app/util/unique_fd.hpp"

namespace merbit {

std::string suggestedLookName(const std::string& name) {
  const std::string last = lastComponent(name);
  if (last.size() > kLookExtension.size() && last.ends_with(kLookExtension)) return last;
  return "office-look.merbit-look.json";
}

bool writeFileAtomically(const std::string& path, const std::string& content) {
  std::string temporary = parentFolder(path) + "/." + lastComponent(path) + ".XXXXXX";
  UniqueFd fd(::mkstemp(temporary.data()));
  if (!fd) return false;
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool ok = written == content.size() && ::fchmod(fd.get(), 0644) == 0 &&
                  ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0 &&
                  std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace merbit
