/*
 * The work runs on its own thread, and anything it throws is caught into failure_. Join waits for
 * the thread and rethrows that exception once; the destructor only waits.
 */
#include "base/side_task.h"

#include <system_error>
#include <utility>

namespace vellmora {

SideTask::SideTask(std::function<void()> work) : work_(std::move(work)) {
  const auto run = [this] {
    try {
      work_();
    } catch (...) {
      failure_ = std::current_exception();
    }
  };
  try {
    thread_ = std::thread(run);
  } catch (const std::system_error&) {
    run();
  }
}

SideTask::~SideTask() {
  if (thread_.joinable()) thread_.join();
}

void SideTask::Join() {
  if (thread_.joinable()) thread_.join();
  // failure_ is read only after the join, once the thread's write to it is complete. std::exchange
  // clears it, so a second Join does not throw again.
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace vellmora
