#include "removal/product_removal.h"

#include <memory>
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
#include "base/user_hive.h"
#include "platform/files.h"
#include "removal/signed_out_hive.h"
#include "windows/legacy_com_migration.h"
#include "windows/recorded_profiles.h"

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

// The machine's directories, which go whole.
std::vector<Path> MachineDirectories(const InstallPaths& paths) {
  return {paths.InstallDir(), paths.DataDir()};
}

// A user's directories that go whole; LocalAppData\Vellmora, which goes only when empty, comes
// before them.
std::vector<Path> UserDirectories(const RecordedProfile& profile) {
  // A known folder that was unusable is empty: nothing below it is named, least of all a
  // relative path.
  if (profile.local_app_data.empty()) return {profile.start_menu_folder};
  return {JoinPath(profile.local_app_data, L"DO-Rarari_ovm5"), profile.start_menu_folder};
}

constexpr const wchar_t* kDesktopShortcuts[] = {L"Vellmora - Instancias.lnk",
                                                L"Vellmora - Pie64.lnk", L"Vell Mora.lnk"};

// The user's desktop shortcuts of the product; none when the desktop folder was unusable.
std::vector<Path> DesktopShortcuts(const RecordedProfile& profile) {
  std::vector<Path> shortcuts;
  if (profile.desktop.empty()) return shortcuts;
  for (const wchar_t* name : kDesktopShortcuts) {
    shortcuts.push_back(JoinPath(profile.desktop, name));
  }
  return shortcuts;
}

bool SameSid(const std::wstring& a, const std::wstring& b) {
  return !a.empty() && EqualsIgnoringCase(a, b);
}

// The users whose per-user parts go: the one this run is for (none when it runs as LocalSystem
// with nobody signed in), then every other one an installation recorded.
std::vector<RecordedProfile> ProfilesToClean(const InstallerEngine& engine) {
  std::vector<RecordedProfile> profiles;
  if (!engine.paths.WithoutUser() && !engine.paths.local_app_data.empty()) {
    profiles.push_back(ProfileOf(engine.paths));
  }
  for (RecordedProfile& recorded : ReadRecordedProfiles()) {
    bool listed = false;
    for (const RecordedProfile& profile : profiles) listed = listed || SameSid(profile.sid, recorded.sid);
    if (!listed) profiles.push_back(std::move(recorded));
  }
  return profiles;
}

// The hive HKEY_CURRENT_USER must stand for while a user's keys go: the running user's own
// (empty) for themselves, else theirs under HKEY_USERS.
std::wstring HiveOf(const InstallerEngine& engine, const RecordedProfile& profile) {
  if (profile.sid.empty()) return {};
  if (!engine.paths.local_system && SameSid(profile.sid, engine.paths.user_sid)) return {};
  return profile.sid;
}

bool Present(const Path& path) {
  platform::FileStatus status;
  return !IsMissing(platform::GetFileStatus(path, &status));
}

std::string RootName(RegistryRoot root) {
  return root == RegistryRoot::kLocalMachine ? "HKLM\\" : "HKCU\\";
}

}  // namespace

bool RemoveProductDirectories(InstallerEngine& engine) {
  bool files_clean = true;
  auto remove_tree = [&](const Path& directory) {
    if (directory.empty()) return;  // a known folder that was unusable holds nothing
    // The user may change LocalAppData and Programs: each tree is reached through its parent.
    Win32Error error = RemoveTreeThroughHeldParent(directory, OnRemovalError::kContinue);
    if (error == platform::kErrorSuccess || IsMissing(error)) return;
    ReportNotRemoved(engine, directory, error);
    files_clean = false;
  };
  for (const Path& directory : MachineDirectories(engine.paths)) remove_tree(directory);
  for (const RecordedProfile& profile : ProfilesToClean(engine)) {
    ReportLog(engine,
              "Removing the per-user parts of the profile " + DescribedProfile(profile) + ".");
    if (!profile.local_app_data.empty()) {
      files_clean = RemoveIfEmptyFolder(engine, JoinPath(profile.local_app_data, L"Vellmora")) &&
                    files_clean;
    }
    for (const Path& directory : UserDirectories(profile)) remove_tree(directory);
  }
  return files_clean;
}

void RemoveDesktopShortcuts(InstallerEngine& engine) {
  for (const RecordedProfile& profile : ProfilesToClean(engine)) {
    for (const Path& shortcut : DesktopShortcuts(profile)) {
      // A shortcut is one file; a folder of that name is the user's, never ours. The user may
      // change the desktop: the name is reached through the folder held open.
      Win32Error error = RemoveEntryThroughHeldParent(shortcut, EntryKindToRemove::kEntryIsFile);
      if (error != platform::kErrorSuccess && !IsMissing(error)) {
        ReportLog(engine, "Warning: shortcut could not be removed: " + ToUtf8(shortcut));
      }
    }
  }
}

bool ProductFilesOrKeysPresent(const InstallerEngine& engine) {
  for (const Path& directory : MachineDirectories(engine.paths)) {
    if (Present(directory)) return true;
  }
  const std::vector<RecordedProfile> profiles = ProfilesToClean(engine);
  for (const RecordedProfile& profile : profiles) {
    for (const Path& directory : UserDirectories(profile)) {
      if (Present(directory)) return true;
    }
    for (const Path& shortcut : DesktopShortcuts(profile)) {
      if (Present(shortcut)) return true;
    }
  }
  for (const RegistryTree& tree : ProductRegistryTrees()) {
    if (tree.root != RegistryRoot::kCurrentUser) {
      if (TreeIsOurs(engine, tree)) return true;
      continue;
    }
    for (const RecordedProfile& profile : profiles) {
      ScopedUserHive hive(HiveOf(engine, profile));
      if (TreeIsOurs(engine, tree)) return true;
    }
  }
  return false;
}

bool RemoveProductRegistryTrees(InstallerEngine& engine, bool files_clean,
                                std::wstring* released_copy_command,
                                std::vector<Path>* profiles_keeping_keys) {
  profiles_keeping_keys->clear();
  std::wstring copy_command;
  ReadRegistryString(RegistryRoot::kLocalMachine, kUninstallKey, L"UninstallString",
                     &copy_command);
  released_copy_command->clear();

  bool registry_clean = true;
  auto remove = [&](const RegistryTree& tree) {
    if (tree.last && !(files_clean && registry_clean)) return;
    if (!tree.proof.empty() && !TreeIsOurs(engine, tree)) {
      if (RegistryKeyPresent(tree.root, tree.key)) {
        ReportLog(engine, "Preserved " + RootName(tree.root) + ToUtf8(tree.key) +
                              ": its content does not point into this Vellmora installation.");
      }
      return;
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
      return;
    }
    if (std::wstring(tree.key) == kUninstallKey) *released_copy_command = copy_command;
  };
  // A user's keys can go only while their hive is loaded: the running user's own, a signed-in
  // user's, or the hive of a user who is away, loaded here until this returns, whatever happens.
  std::vector<std::wstring> hives;
  std::vector<std::unique_ptr<SignedOutHive>> loaded_hives;
  for (const RecordedProfile& profile : ProfilesToClean(engine)) {
    std::wstring hive = HiveOf(engine, profile);
    if (!hive.empty() && !RegistryKeyPresent(RegistryRoot::kUsers, hive.c_str())) {
      std::unique_ptr<SignedOutHive> loaded;
      if (!SignedOutHive::Load(engine, profile, &hive, &loaded)) {
        // The product key, which names the profile, stays for a run that can reach it.
        registry_clean = false;
        profiles_keeping_keys->push_back(profile.profile);
        continue;
      }
      if (loaded) loaded_hives.push_back(std::move(loaded));
    }
    hives.push_back(hive);
  }
  for (const RegistryTree& tree : ProductRegistryTrees()) {
    if (tree.root != RegistryRoot::kCurrentUser) {
      remove(tree);
      continue;
    }
    for (const std::wstring& hive : hives) {
      ScopedUserHive in_hive(hive);
      remove(tree);
    }
  }
  return registry_clean;
}

std::string ProfilesKeepingKeysSentence(const std::vector<Path>& profiles) {
  if (profiles.empty()) return {};
  std::string names;
  for (const Path& profile : profiles) names += (names.empty() ? "" : ", ") + ToUtf8(profile);
  return " The Vellmora registry keys of the user profile " + names +
         " remain: the user's registry hive could not be loaded (see the log).";
}

}  // namespace vellmora
