/*
 * Checks that accessQueue hands back one shared queue, the same object on every call, labelled
 * "merbit.mac-access".
 */
#include "app/access/access_queue.hpp"

#include <gtest/gtest.h>

namespace merbit {
namespace {

TEST(AccessQueueTest, IsTheNamedQueue) {
  EXPECT_EQ(accessQueue().label(), "merbit.mac-access");
  EXPECT_EQ(&accessQueue(), &accessQueue());
}

}  // namespace
}  // namespace merbit
