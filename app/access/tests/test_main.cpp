// The access checks read the process-wide values (the user's home, the
// office log), so the tests compute them first, as the app does.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/entry/process_values.hpp"

int main(int argc, char** argv) {
  merbit::initProcessValues(merbit::computeValues(merbit::currentInput(environ)));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
