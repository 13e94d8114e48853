#pragma once
// The identity of a build: the GNU build-id note the linker writes into every
// executable (the build links with --build-id=sha1), as lower-case hex.
#include <string>

namespace merbit {

// The build-id of an ELF file of this machine's byte order; empty when the
// file cannot be read or has none.
std::string buildIdOfFile(const std::string& path);

// The build-id of the running executable, read once from its notes as they
// are loaded in memory; empty when it has none.
const std::string& ownBuildId();

}  // namespace merbit
