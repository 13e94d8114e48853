#include "app/util/user_account.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace merbit {

std::optional<UserAccount> currentAccount() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(4096);
  for (;;) {
    const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // Entries longer than the buffer ask for a larger one; 1 MiB is past any real entry.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr) return std::nullopt;
    return UserAccount{found->pw_name ? found->pw_name : "",
                       found->pw_shell ? found->pw_shell : ""};
  }
}

}  // namespace merbit
