/*
 * Finds the side-by-side edition's folder from registry InstallDir values, or else a folder under
 * Program Files, and asks whether one of that edition's players runs from there.
 */
#include "removal/foreign_edition.h"

#include <string>

#include "base/path_helpers.h"
#include "base/process_control.h"
#include "base/registry_access.h"

namespace vellmora {

platform::Path ForeignEditionInstallDir(const platform::Path& program_files) {
  constexpr const wchar_t* kEditionKey = L"SOFTWARE\\Pellucador_kta5";
  constexpr const wchar_t* kOlderEditionKey = L"SOFTWARE\\Pellucador_vod";
  std::wstring dir;
  // The lookups run in order and the first that succeeds wins, so the older key matters only when
  // the newer key yields no InstallDir.
  if (ReadRegistryString(RegistryRoot::kLocalMachine, kEditionKey, L"InstallDir", &dir) ||
      ReadRegistryString32BitView(kEditionKey, L"InstallDir", &dir) ||
      ReadRegistryString(RegistryRoot::kLocalMachine, kOlderEditionKey, L"InstallDir", &dir)) {
    return WithoutTrailingSeparators(dir);
  }
  return JoinPath(program_files, L"Pellucador_kta5");
}

bool SideBySidePlayerRunning(const platform::Path& program_files) {
  return AnyNamedProcessUnder(ForeignEditionInstallDir(program_files), ForeignPlayerNames(), 0);
}

}  // namespace vellmora
