#pragma once
// The one set of values of the running program. Only the entry points read
// it (main and the desktop module's launch); everything below gets the
// values handed in.
#include "app/util/process_values.hpp"

namespace merbit {

// Initialise once, first thing in main.
void initProcessValues(ProcessValues values);
const ProcessValues& values();

}  // namespace merbit
