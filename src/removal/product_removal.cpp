#include "removal/product_removal.h"

#include <string>
#include <vector>

#include "base/empty_product_keys.h"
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
  const Win32Error error = RemoveEntryThroughHeldParent(path, EntryKindToRemove::kEntryIsDirectory);
  if (error == platform::kErrorSuccess || IsMissing(error)) return true;
  if (error == platform::kErrorDirectory || error == platform::kErrorDirNotEmpty) {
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
  // Goes only when everything before it went: the product key says where the installation is
  // and the uninstall entry lets Windows start a second run.
  bool last;
  // Values of which one must point into this installation; empty: the key is the product's.
  std::vector<const wchar_t*> proof;
};

// In the order they are deleted.
const std::vector<RegistryTree>& ProductRegistryTrees() {
  constexpr RegistryRoot kMachine = RegistryRoot::kLocalMachine;
  constexpr RegistryRoot kUser = RegistryRoot::kCurrentUser;
  static const std::vector<RegistryTree> trees = {
      {kMachine, kEngineNamespaceKey, false, {}},
      {kUser, kEngineNamespaceKey, false, {}},
      {kMachine, kOlderEngineKey, false, {L"InstallDir", L"DataDir", L"UserDefinedDir"}},
      {kUser, kOlderEngineKey, false, {L"InstallDir", L"DataDir", L"UserDefinedDir"}},
      {kMachine, kOlderUninstallKey, false, {L"InstallLocation", L"DisplayIcon"}},
      {kUser, kProductKey, true, {}},
      {kMachine, kProductKey, true, {}},
      {kMachine, kUninstallKey, true, {}},
  };
  return trees;
}

// The tree is there and proves to be this installation's.
bool TreeIsOurs(const InstallerEngine& engine, const RegistryTree& tree) {
  return tree.proof.empty() ? RegistryKeyPresent(tree.root, tree.key)
                            : KeyPointsIntoInstallation(engine, tree.root, tree.key, tree.proof);
}

// The directories that go whole, in order; LocalAppData\Vellmora, which goes only when empty,
// comes before the one at kUserFolderTurn.
constexpr std::size_t kUserFolderTurn = 3;
std::vector<Path> ProductDirectories(const InstallPaths& paths) {
  return {paths.InstallDir(), paths.DataDir(), JoinPath(paths.local_app_data, L"DO-Rarari_ovm5"),
          paths.start_menu_folder};
}

constexpr const wchar_t* kDesktopShortcuts[] = {L"Vellmora - Instancias.lnk",
                                                L"Vellmora - Pie64.lnk", L"Vell Mora.lnk"};

bool Present(const Path& path) {
  platform::FileStatus status;
  return !IsMissing(platform::GetFileStatus(path, &status));
}

std::string RootName(RegistryRoot root) {
  return root == RegistryRoot::kLocalMachine ? "HKLM\\" : "HKCU\\";
}

}  // namespace

bool RemoveProductDirectories(InstallerEngine& engine) {
  const InstallPaths& paths = engine.paths;
  const std::vector<Path> directories = ProductDirectories(paths);
  bool files_clean = true;
  for (std::size_t i = 0; i < directories.size(); ++i) {
    if (i == kUserFolderTurn) {
      files_clean = RemoveIfEmptyFolder(engine, JoinPath(paths.local_app_data, L"Vellmora")) &&
                    files_clean;
    }
    if (directories[i].empty()) continue;  // a known folder that was unusable holds nothing
    // The user may change LocalAppData and Programs: each tree is reached through its parent.
    Win32Error error = RemoveTreeThroughHeldParent(directories[i], OnRemovalError::kContinue);
    if (error == platform::kErrorSuccess || IsMissing(error)) continue;
    ReportNotRemoved(engine, directories[i], error);
    files_clean = false;
  }
  return files_clean;
}

void RemoveDesktopShortcuts(InstallerEngine& engine) {
  for (const wchar_t* name : kDesktopShortcuts) {
    const Path shortcut = JoinPath(engine.paths.desktop, name);
    // A shortcut is one file; a folder of that name is the user's, never ours. The user may
    // change the desktop: the name is reached through the folder held open.
    Win32Error error = RemoveEntryThroughHeldParent(shortcut, EntryKindToRemove::kEntryIsFile);
    if (error != platform::kErrorSuccess && !IsMissing(error)) {
      ReportLog(engine, "Warning: shortcut could not be removed: " + ToUtf8(shortcut));
    }
  }
}

bool ProductFilesOrKeysPresent(const InstallerEngine& engine) {
  for (const Path& directory : ProductDirectories(engine.paths)) {
    if (Present(directory)) return true;
  }
  for (const wchar_t* name : kDesktopShortcuts) {
    if (Present(JoinPath(engine.paths.desktop, name))) return true;
  }
  for (const RegistryTree& tree : ProductRegistryTrees()) {
    if (TreeIsOurs(engine, tree)) return true;
  }
  return false;
}

bool RemoveProductRegistryTrees(InstallerEngine& engine, bool files_clean,
                                std::wstring* released_copy_command) {
  std::wstring copy_command;
  ReadRegistryString(RegistryRoot::kLocalMachine, kUninstallKey, L"UninstallString",
                     &copy_command);
  released_copy_command->clear();

  bool registry_clean = true;
  for (const RegistryTree& tree : ProductRegistryTrees()) {
    if (tree.last && !(files_clean && registry_clean)) continue;
    if (!tree.proof.empty() && !TreeIsOurs(engine, tree)) {
      if (RegistryKeyPresent(tree.root, tree.key)) {
        ReportLog(engine, "Preserved " + RootName(tree.root) + ToUtf8(tree.key) +
                              ": its content does not point into this Vellmora installation.");
      }
      continue;
    }
    // The diagnostic line of the registry helpers names the key.
    Win32Error error = DeleteRegistryTree(tree.root, tree.key);
    // The vendor's key goes with the product key when nothing else is in it.
    if ((error == platform::kErrorSuccess || error == platform::kErrorFileNotFound) &&
        std::wstring(tree.key) == kProductKey) {
      error = RemoveEmptyProductKeys(tree.root);
    }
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
