#pragma once
// The running user's account entry. Servers start, access probes run and the
// login PATH is read on threads of their own at the same time, so the entry
// is read with getpwuid_r and never through getpwuid's shared buffer.
#include <optional>
#include <string>

namespace merbit {

struct UserAccount {
  std::string name;
  std::string shell;  // empty when the entry names none
};

// None when the user id has no entry.
std::optional<UserAccount> currentAccount();

}  // namespace merbit
