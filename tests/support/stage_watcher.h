#pragma once
// Something the user does while a procedure runs, at a chosen moment: as soon as the engine's
// stage detail reads detail, the action runs on a thread of its own while it holds the engine's
// lock, so the procedure waits at its next log line until the action is done.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/installer_engine.h"

namespace vellmora::testing {

class StageWatcher {
 public:
  StageWatcher(InstallerEngine& engine, std::string detail, std::function<void()> action)
      : thread_([this, &engine, detail = std::move(detail), action = std::move(action)] {
          while (!stopped_) {
            std::unique_lock<std::mutex> guard(engine.lock);
            if (engine.view.stage_detail == detail) {
              action();
              return;
            }
            guard.unlock();
            std::this_thread::yield();
          }
        }) {}
  ~StageWatcher() { Stop(); }
  StageWatcher(const StageWatcher&) = delete;
  StageWatcher& operator=(const StageWatcher&) = delete;

  // Gives up waiting (the run is over) and joins the thread.
  void Stop() {
    stopped_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stopped_ = false;
  std::thread thread_;
};

}  // namespace vellmora::testing
