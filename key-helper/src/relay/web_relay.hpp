#pragma once

#include "../spec.hpp"

namespace merbit::key {

// Relays newline-delimited JSON-RPC between the standard streams and a web connector until
// standard input ends and every request has finished; returns the exit status.
int runHttp(const Spec& spec);

}  // namespace merbit::key
