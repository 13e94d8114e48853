/*
 * Hands out one serial queue, built on first use and shared by every caller.
 */
#include "app/access/access_queue.hpp"

namespace merbit {

SerialQueue& accessQueue() {
  static SerialQueue queue("merbit.mac-access");
  return queue;
}

}  // namespace merbit
