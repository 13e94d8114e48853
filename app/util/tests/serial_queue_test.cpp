/*
 * Checks that SerialQueue runs its jobs one after another in the order they were submitted, and
 * that it keeps going after a job throws.
 */
#include "app/util/serial_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace merbit {
namespace {

TEST(SerialQueueTest, RunsJobsOneAtATimeInOrder) {
  SerialQueue queue("test.serial");
  // Shared pointers keep the state alive for queued jobs even if a failed ASSERT makes the test
  // return early.
  auto state = std::make_shared<std::pair<std::mutex, std::vector<int>>>();
  auto running = std::make_shared<std::atomic<int>>(0);
  auto overlap = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::promise<void>>();
  for (int i = 0; i < 20; ++i) {
    queue.async([=] {
      // A count above one means another job was still running, which the 0 to 2 ms sleeps give a
      // chance to show.
      if (++*running > 1) *overlap = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
      {
        std::lock_guard guard(state->first);
        state->second.push_back(i);
      }
      --*running;
    });
  }
  // The throwing job comes before the last one, so done is set only if the queue survives the
  // exception.
  queue.async([] { throw std::runtime_error("a failing job"); });
  queue.async([done] { done->set_value(); });
  // The bound only ends a hang.
  ASSERT_EQ(done->get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_FALSE(*overlap);
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  std::lock_guard guard(state->first);
  EXPECT_EQ(state->second, expected);
}

}  // namespace
}  // namespace merbit
