#pragma once
// The identity of a build: the GNU build-id note the linker writes into every
// executable, as lower-case hex. Every build of ours is ad hoc (no signing
// authority stands behind it), so the build-id alone tells builds apart.
#include <string>

namespace merbit {

// The build-id of an ELF file; empty when the file cannot be read or has none.
std::string buildIdOfFile(const std::string& path);

// The build-id of the running executable (/proc/self/exe), read once.
std::string appBuildId();

// Always true: no build carries a signing identity here.
bool appIsAdHoc();

}  // namespace merbit
