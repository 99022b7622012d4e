#pragma once
// Where the side-by-side edition is installed, so that the uninstall (and the preflight) can
// refuse to go on while that edition's player is open. That edition's keys are only ever read.

#include "platform/types.h"

namespace vellmora {

// InstallDir of HKLM\SOFTWARE\Pellucador_kta5 (64-bit view, then the 32-bit view), else that of
// HKLM\SOFTWARE\Pellucador_vod, else <program_files>\Pellucador_kta5.
platform::Path ForeignEditionInstallDir(const platform::Path& program_files);

// That edition's player (or one of its managers) runs from its folder, or cannot be inspected.
bool SideBySidePlayerRunning(const platform::Path& program_files);

}  // namespace vellmora
