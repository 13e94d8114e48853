#pragma once
#include "app/util/serial_queue.hpp"

namespace merbit {

// The one queue all access checks requested by the page run on.
SerialQueue& accessQueue();

}  // namespace merbit
