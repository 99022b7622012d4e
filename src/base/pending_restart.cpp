/*
 * Keeps a machine-wide restart flag in the product's registry key, paired with the boot time of
 * the session that wrote it. A reader can then tell a flag from an earlier boot and clear it.
 */
#include "base/pending_restart.h"

#include <cstdint>
#include <string>

#include "base/empty_product_keys.h"
#include "base/machine_operation_lock.h"
#include "base/product_registry_key.h"
#include "base/registry_access.h"
#include "platform/system.h"

namespace vellmora {
namespace {

constexpr RegistryRoot kMachine = RegistryRoot::kLocalMachine;

// The boot time as decimal text, so equal strings mean the same boot.
bool CurrentBoot(std::wstring* boot) {
  std::uint64_t boot_time = 0;
  if (platform::QuerySystemBootTime(&boot_time) != platform::kErrorSuccess) return false;
  *boot = std::to_wstring(boot_time);
  return true;
}

}  // namespace

void RecordRestartRequired() {
  std::wstring boot;
  if (CurrentBoot(&boot)) {
    WriteRegistryString(kMachine, kProductKey, kRebootRequiredBootValue, boot);
  } else {
    // Without a boot the flag cannot go stale: better than pairing it with an older one.
    DeleteRegistryValue(kMachine, kProductKey, kRebootRequiredBootValue);
  }
  WriteRegistryDword(kMachine, kProductKey, kRebootRequiredValue, 1);
}

bool RestartPending() {
  std::uint32_t flag = 0;
  // A missing or zero flag means nothing is pending, and boot times are not consulted.
  if (!ReadRegistryDword(kMachine, kProductKey, kRebootRequiredValue, &flag) || flag == 0) {
    return false;
  }
  std::wstring current;
  // When the current boot cannot be read, the flag is taken as still current.
  if (!CurrentBoot(&current)) return true;
  std::wstring recorded;
  if (!ReadRegistryString(kMachine, kProductKey, kRebootRequiredBootValue, &recorded)) {
    // Acquire(0) does not wait; if another operation holds the lock, no boot is written and the
    // flag still counts as pending.
    MachineOperationLock lock;
    if (lock.Acquire(0)) WriteRegistryString(kMachine, kProductKey, kRebootRequiredBootValue, current);
    return true;
  }
  if (recorded == current) return true;
  // A stale flag reports false even when the lock is busy; its values then stay for a later run to
  // remove.
  MachineOperationLock lock;
  if (lock.Acquire(0)) {
    DeleteRegistryValue(kMachine, kProductKey, kRebootRequiredValue);
    DeleteRegistryValue(kMachine, kProductKey, kRebootRequiredBootValue);
    RemoveEmptyProductKeys(kMachine);
  }
  return false;
}

}  // namespace vellmora
