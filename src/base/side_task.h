#pragma once
// Work that runs on a second thread while the caller does something else (the machine has more
// than one core, and a file's write leaves the processor waiting on the kernel). The work is
// joined when Join is called or, at the latest, when the object ends, however the caller's scope
// ends; so it may read the caller's data as long as the caller neither changes nor frees it
// before then. Where no thread can be had, the work runs at once on the caller's thread.

#include <exception>
#include <functional>
#include <thread>

namespace vellmora {

class SideTask {
 public:
  explicit SideTask(std::function<void()> work);
  ~SideTask();
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;

  // Waits for the work; rethrows what it threw.
  void Join();

 private:
  std::function<void()> work_;
  std::thread thread_;
  std::exception_ptr failure_;
};

}  // namespace vellmora
