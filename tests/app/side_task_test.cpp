#include "base/side_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace vellmora::testing {
namespace {

TEST(SideTaskTest, RunsBesideTheCallerAndEndsByTheJoin) {
  std::atomic<bool> release{false};
  std::thread::id worker;
  bool done = false;
  SideTask task([&] {
    worker = std::this_thread::get_id();
    // Ends only once the caller has gone on: the work does not run on the caller's thread first.
    while (!release.load()) std::this_thread::yield();
    done = true;
  });
  release = true;
  task.Join();
  EXPECT_TRUE(done);
  EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(SideTaskTest, TheJoinRethrowsAndTheEndWaits) {
  SideTask failing([] { throw std::runtime_error("side"); });
  EXPECT_THROW(failing.Join(), std::runtime_error);
  failing.Join();  // once only

  bool done = false;
  {
    SideTask task([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done = true;
    });
  }
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace vellmora::testing
