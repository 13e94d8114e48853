// The second-open socket against peers that do not play along: another
// user's program on its name, a listener that takes no one, peers that drip
// or say nothing.
#include "app/recovery/second_open_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/cpp/foreign_listener.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

using Clock = std::chrono::steady_clock;

// Polls until the condition holds; the bound only ends a hang.
bool eventually(const std::function<bool()>& condition, double seconds = 120) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
  while (!condition()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

sockaddr_un addressFor(const std::string& home, socklen_t& length) {
  const std::string name = secondOpenSocketName(home, ::getuid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

// A connection as a stray program of this user makes it; never blocks.
UniqueFd connectTo(const std::string& home) {
  socklen_t length = 0;
  const sockaddr_un address = addressFor(home, length);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return {};
  return fd;
}

struct Requests {
  std::mutex lock;
  std::vector<std::string> tokens;
  std::function<void(const std::string&)> recorder() {
    return [this](const std::string& token) {
      std::lock_guard<std::mutex> held(lock);
      tokens.push_back(token);
    };
  }
  bool has(const std::string& token) {
    std::lock_guard<std::mutex> held(lock);
    return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
  }
};

TEST(SecondOpenSocket, AnotherUsersProgramOnTheNameGetsNoTokenAndCountsAsNoCopy) {
  testing::TempDir dir;
  const std::string home = dir.path() + "/home";
  testing::ForeignListener squatter(secondOpenSocketName(home, ::getuid()));
  if (!squatter.started()) GTEST_SKIP() << "needs root to run a program as another user";
  // The copy that should listen cannot, and says so.
  SecondOpenSocket first;
  EXPECT_FALSE(first.listen(home, [](const std::string&) {}));
  // A second copy reaches the squatter but hands it nothing.
  EXPECT_FALSE(SecondOpenSocket().post(home, "gnome-shell/Merbit/42-0-host_TIME7"));
  const auto received = squatter.nextRequest(120);
  ASSERT_TRUE(received) << "the second copy never connected";
  EXPECT_EQ(*received, "");
}

TEST(SecondOpenSocket, PostEndsWithinItsDeadlineWhenTheListenerTakesNoOne) {
  testing::TempDir dir;
  const std::string home = dir.path() + "/home";
  socklen_t length = 0;
  const sockaddr_un address = addressFor(home, length);
  // A copy of this user that hangs: it listens and never accepts, and its
  // queue is full.
  UniqueFd hung(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::bind(hung.get(), reinterpret_cast<const sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(hung.get(), 0), 0);
  std::vector<UniqueFd> queued;
  for (int i = 0; i < 1000; ++i) {
    UniqueFd fd = connectTo(home);
    if (!fd) break;
    queued.push_back(std::move(fd));
  }
  ASSERT_FALSE(queued.empty());
  auto posted = std::async(std::launch::async,
                           [&] { return SecondOpenSocket().post(home, "a-token_TIME1"); });
  // The post's own deadline is 1 s; this bound only ends a hang.
  const bool ended = posted.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  // Closing the listener frees a post still stuck in connect.
  hung.reset();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(posted.get());
}

TEST(SecondOpenSocket, PeersThatDripOrSayNothingHoldUpNoOtherRequest) {
  testing::TempDir dir;
  const std::string home = dir.path() + "/home";
  Requests requests;
  SecondOpenSocket first;
  ASSERT_TRUE(first.listen(home, requests.recorder()));
  std::vector<UniqueFd> idle;
  for (int i = 0; i < 6; ++i) {
    idle.push_back(connectTo(home));
    ASSERT_TRUE(idle.back());
  }
  // A peer sends a byte at a time, for as long as the listener lets it.
  UniqueFd dripping = connectTo(home);
  ASSERT_TRUE(dripping);
  std::atomic<bool> stop{false};
  std::atomic<bool> cutOff{false};
  std::thread dripper([&] {
    while (!stop) {
      if (::send(dripping.get(), "x", 1, MSG_NOSIGNAL) != 1 && errno != EAGAIN) {
        cutOff = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  EXPECT_TRUE(SecondOpenSocket().post(home, "second-copy_TIME2"));
  EXPECT_TRUE(eventually([&] { return requests.has("second-copy_TIME2"); }));
  // The listener ends the dripping peer once its time is up.
  EXPECT_TRUE(eventually([&] { return cutOff.load(); }));
  stop = true;
  dripper.join();
}

}  // namespace
}  // namespace merbit
