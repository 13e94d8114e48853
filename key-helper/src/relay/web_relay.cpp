#include "web_relay.hpp"

#include "../refusal.hpp"

namespace merbit::key {

int runHttp(const Spec& /*spec*/) {
  throw Refusal{kStartFailed, "web connectors are not supported by this build yet"};
}

}  // namespace merbit::key
