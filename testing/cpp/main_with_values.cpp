// A test main for tests whose code reads the process-wide values, which a
// real program computes first thing in main.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/entry/process_values.hpp"

int main(int argc, char** argv) {
  merbit::initProcessValues(merbit::computeValues(merbit::currentInput(environ)));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
