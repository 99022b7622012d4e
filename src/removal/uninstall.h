#pragma once
// The uninstall (InstallerEngine::CleanAll): removes only what belongs to this product, in an
// order that lets a failed run be repeated: nothing is deleted before the process checks pass, no
// file before the driver aliases and the COM registration are gone, and the registry trees last.
// The side-by-side editions stay as they are, except that their driver gets back the start mode
// recorded for it.

namespace vellmora {

class InstallerEngine;

enum class CleanupEnd { kFinished, kMachineBusy };

// The whole run on the calling thread, ending in one ReportFinish; kMachineBusy when the machine
// lock could not be had or another process's operation still owns the recovery journal (the
// finish says so too).
CleanupEnd RunCleanup(InstallerEngine& engine);

}  // namespace vellmora
