#pragma once
// The identity of the app's build. Every build of ours is ad hoc (no signing
// authority stands behind it), so the build-id alone tells builds apart.
#include <string>

#include "common/build_id.hpp"

namespace merbit {

// The GNU build-id of the running executable, as lower-case hex.
inline const std::string& appBuildId() {
  return ownBuildId();
}

// Always true: no build carries a signing identity here.
inline bool appIsAdHoc() {
  return true;
}

}  // namespace merbit
