/*
 * Acquires and releases the machine-wide named mutex. The handle is kept only while the mutex is
 * owned, so Owned() tracks ownership. A failed wait or timeout closes the handle again when it
 * leaves scope.
 */
#include "base/machine_operation_lock.h"

#include "platform/sync.h"

namespace vellmora {

bool MachineOperationLock::Acquire(std::uint32_t timeout_ms) {
  if (Owned()) return true;
  platform::UniqueHandle mutex;
  if (platform::CreateMutexW(kMachineLockName, kMachineLockSddl, &mutex) !=
      platform::kErrorSuccess) {
    return false;
  }
  std::uint32_t wait = platform::WaitForSingleObject(mutex.Get(), timeout_ms);
  if (wait != platform::kWaitObject0 && wait != platform::kWaitAbandoned) return false;
  mutex_ = std::move(mutex);
  return true;
}

void MachineOperationLock::Release() {
  if (!Owned()) return;
  platform::ReleaseMutex(mutex_.Get());
  mutex_.Reset();
}

}  // namespace vellmora
