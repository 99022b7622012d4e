#pragma once
// The uninstall's two driver steps. The product's obsolete driver aliases go only when their
// image proves, before and after they are reopened with the rights to remove them, to lie in the
// install directory; anything else stays and keeps the uninstall from deleting files. The
// side-by-side edition's driver gets back the start mode the installer recorded for it, and is
// started again when it was running, but only once the product's own aliases are gone: while one
// of them remains, both drivers could claim the same device.

#include <cstdint>

#include "platform/types.h"

namespace vellmora {

class InstallerEngine;

// The service whose start mode the product key records.
inline constexpr const wchar_t* kSideBySideDriver = L"PellucadorDrv_kta5";

// OriginalDriverStartType and OriginalDriverWasRunning of the product key.
struct RecordedDriverMode {
  bool recorded = false;                // OriginalDriverStartType was read
  std::uint32_t start_type = 2;         // SERVICE_AUTO_START when absent
  bool restart = false;                 // start it again after restoring the start type
};
RecordedDriverMode ReadRecordedDriverMode();

// True when both aliases are absent, removed, or a stopped foreign "PellucadorDrv_vlm"; every
// problem is one log line, except a failed first open, which has none.
bool RemoveDriverAliasesForUninstall(InstallerEngine& engine, const platform::Path& install_dir);

// An alias the uninstall would have to look at: one that is this installation's or cannot be
// told apart from it (also when the Service Control Manager cannot be asked). Changes nothing.
bool DriverAliasToRemove(const platform::Path& install_dir);

// Restores the recorded start mode (only when one was recorded); drivers_clean becomes false when
// the driver could not be reopened or its start type not changed. True when the driver was to be
// restarted and is not running again.
bool RestoreSideBySideDriver(InstallerEngine& engine, const RecordedDriverMode& mode,
                             bool* drivers_clean);

}  // namespace vellmora
