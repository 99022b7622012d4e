/*
 * Decides whether an uninstall would find anything. It checks for product files and keys, driver
 * aliases, COM class paths into the install directory and unnamed installer copies, and answers
 * true only when none of the four is found.
 */
#include "removal/nothing_installed.h"

#include <string>

#include "base/installer_engine.h"
#include "removal/product_removal.h"
#include "removal/uninstall_drivers.h"
#include "windows/com_class_paths.h"
#include "windows/installer_copy.h"
#include "windows/legacy_com_migration.h"

namespace vellmora {
namespace {

// A private class path, or a shared one an earlier version wrote, points into the install
// directory in either view of HKLM or in HKCU.
bool ComClassPathIntoInstallation(const Path& install_dir) {
  std::vector<std::wstring> keys;
  for (const ComClassPath& path : ComClassPaths(install_dir)) {
    // Only paths whose value is null are collected, each as a key under the classes prefix; legacy
    // rows add their value key unchanged.
    if (path.value == nullptr) keys.push_back(kClassesKeyPrefix + path.key);
  }
  for (const LegacyComClassPath& row : LegacyComClassPaths()) keys.push_back(row.value_key);
  struct Where {
    RegistryRoot root;
    std::uint32_t view;
  };
  constexpr Where kWhere[] = {{RegistryRoot::kLocalMachine, platform::kKeyWow64_64Key},
                              {RegistryRoot::kLocalMachine, platform::kKeyWow64_32Key},
                              {RegistryRoot::kCurrentUser, 0}};
  for (const Where& where : kWhere) {
    for (const std::wstring& key : keys) {
      std::wstring value;
      // Every key is tried under each of the three root-and-view pairs in turn, and the first
      // value pointing into the install directory ends the whole search.
      if (ReadRegistryStringInView(where.root, key.c_str(), nullptr, &value, where.view) &&
          ValuePointsIntoDirectory(value, install_dir)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool NothingToRemove(const InstallerEngine& engine) {
  const Path install_dir = engine.paths.InstallDir();
  return !ProductFilesOrKeysPresent(engine) && !DriverAliasToRemove(install_dir) &&
         !ComClassPathIntoInstallation(install_dir) && !UnnamedInstallerCopyPresent(engine);
}

}  // namespace vellmora
