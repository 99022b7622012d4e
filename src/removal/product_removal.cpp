#include "removal/product_removal.h"

#include <string>
#include <vector>

#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/product_registry_key.h"
#include "base/progress_report.h"
#include "base/registry_access.h"
#include "base/system_errors.h"
#include "base/text.h"
#include "base/tree_removal.h"
#include "platform/files.h"
#include "windows/legacy_com_migration.h"

namespace vellmora {
namespace {

using platform::Path;
using platform::Win32Error;

constexpr const wchar_t* kOlderEngineKey = L"SOFTWARE\\Pellucador_vlm";
constexpr const wchar_t* kOlderUninstallKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vellmora";

bool IsMissing(Win32Error error) {
  return error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
}

void ReportNotRemoved(InstallerEngine& engine, const Path& path, Win32Error error) {
  ReportLog(engine, "Could not remove " + ToUtf8(path) + ": " + SystemErrorText(error));
}

// No installation step writes LocalAppData\Vellmora, so whatever is in it is not provably ours:
// only an empty real folder goes.
bool RemoveIfEmptyFolder(InstallerEngine& engine, const Path& path) {
  platform::FileStatus status;
  Win32Error error = platform::GetFileStatus(path, &status);
  if (IsMissing(error)) return true;
  if (error == platform::kErrorSuccess &&
      (status.attributes & platform::kAttributeReparsePoint) == 0 &&
      (status.attributes & platform::kAttributeDirectory) != 0) {
    error = platform::RemoveDirectoryW(path);
    if (error == platform::kErrorSuccess || IsMissing(error)) return true;
  }
  if (error == platform::kErrorSuccess || error == platform::kErrorDirNotEmpty) {
    ReportLog(engine, "Preserved " + ToUtf8(path) +
                          ": no Vellmora installation step writes there and it is not empty.");
    return true;
  }
  ReportNotRemoved(engine, path, error);
  return false;
}

// One of the given values of the key names a path in this installation's install or data
// directory.
bool KeyPointsIntoInstallation(const InstallerEngine& engine, RegistryRoot root,
                               const wchar_t* key, const std::vector<const wchar_t*>& values) {
  for (const wchar_t* name : values) {
    std::wstring value;
    if (!ReadRegistryString(root, key, name, &value)) continue;
    if (ValuePointsIntoDirectory(value, engine.paths.InstallDir()) ||
        ValuePointsIntoDirectory(value, engine.paths.DataDir())) {
      return true;
    }
  }
  return false;
}

struct RegistryTree {
  RegistryRoot root;
  const wchar_t* key;
  bool kept_with_files;  // stays while files of the product remain
  // Values of which one must point into this installation; empty: the key is the product's.
  std::vector<const wchar_t*> proof;
};

std::string RootName(RegistryRoot root) {
  return root == RegistryRoot::kLocalMachine ? "HKLM\\" : "HKCU\\";
}

}  // namespace

bool RemoveProductDirectories(InstallerEngine& engine) {
  const InstallPaths& paths = engine.paths;
  bool files_clean = true;
  for (const Path& directory :
       {paths.InstallDir(), paths.DataDir(), JoinPath(paths.local_app_data, L"DO-Rarari_ovm5")}) {
    Win32Error error = RemoveTreeThroughHandles(directory, OnRemovalError::kContinue);
    if (error == platform::kErrorSuccess || IsMissing(error)) continue;
    ReportNotRemoved(engine, directory, error);
    files_clean = false;
  }
  files_clean = RemoveIfEmptyFolder(engine, JoinPath(paths.local_app_data, L"Vellmora")) &&
                files_clean;
  Win32Error error = RemoveTreeThroughHandles(paths.start_menu_folder, OnRemovalError::kContinue);
  if (error != platform::kErrorSuccess && !IsMissing(error)) {
    ReportNotRemoved(engine, paths.start_menu_folder, error);
    files_clean = false;
  }
  return files_clean;
}

void RemoveDesktopShortcuts(InstallerEngine& engine) {
  for (const wchar_t* name :
       {L"Vellmora - Instancias.lnk", L"Vellmora - Pie64.lnk", L"Vell Mora.lnk"}) {
    const Path shortcut = JoinPath(engine.paths.desktop, name);
    // A shortcut is one file; a folder of that name is the user's, never ours.
    Win32Error error = platform::DeleteFileW(shortcut);
    if (error != platform::kErrorSuccess && !IsMissing(error)) {
      ReportLog(engine, "Warning: shortcut could not be removed: " + ToUtf8(shortcut));
    }
  }
}

bool RemoveProductRegistryTrees(InstallerEngine& engine, bool files_clean,
                                std::wstring* released_copy_command) {
  constexpr RegistryRoot kMachine = RegistryRoot::kLocalMachine;
  constexpr RegistryRoot kUser = RegistryRoot::kCurrentUser;
  const std::vector<RegistryTree> trees = {
      {kMachine, kProductKey, true, {}},
      {kUser, kProductKey, true, {}},
      {kMachine, kEngineNamespaceKey, false, {}},
      {kUser, kEngineNamespaceKey, false, {}},
      {kMachine, kOlderEngineKey, false, {L"InstallDir", L"DataDir", L"UserDefinedDir"}},
      {kUser, kOlderEngineKey, false, {L"InstallDir", L"DataDir", L"UserDefinedDir"}},
      {kMachine, kUninstallKey, true, {}},
      {kMachine, kOlderUninstallKey, false, {L"InstallLocation", L"DisplayIcon"}},
  };
  std::wstring copy_command;
  ReadRegistryString(kMachine, kUninstallKey, L"UninstallString", &copy_command);
  released_copy_command->clear();

  bool registry_clean = true;
  for (const RegistryTree& tree : trees) {
    if (tree.kept_with_files && !files_clean) continue;
    if (!tree.proof.empty() && !KeyPointsIntoInstallation(engine, tree.root, tree.key, tree.proof)) {
      if (RegistryKeyPresent(tree.root, tree.key)) {
        ReportLog(engine, "Preserved " + RootName(tree.root) + ToUtf8(tree.key) +
                              ": its content does not point into this Vellmora installation.");
      }
      continue;
    }
    Win32Error error = DeleteRegistryTree(tree.root, tree.key);
    if (error != platform::kErrorSuccess && error != platform::kErrorFileNotFound) {
      ReportLog(engine, "Could not remove an Vellmora registry tree (error " +
                            std::to_string(error) + ").");
      registry_clean = false;
      continue;
    }
    if (std::wstring(tree.key) == kUninstallKey) *released_copy_command = copy_command;
  }
  return registry_clean;
}

}  // namespace vellmora
