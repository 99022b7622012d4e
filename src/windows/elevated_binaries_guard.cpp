#include "windows/elevated_binaries_guard.h"

#include <vector>

#include "base/held_directories.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/progress_report.h"
#include "base/text.h"
#include "placement/access_control.h"
#include "platform/files.h"
#include "platform/security.h"
#include "windows/administrator_only_access.h"

namespace vellmora {
namespace {

// What a program run may load or be redirected by from its own folder.
bool IsLoadedByRuns(const std::wstring& name) {
  static const wchar_t* const kExtensions[] = {L".exe", L".dll", L".ocx", L".sys",
                                               L".cpl", L".drv", L".tlb", L".olb",
                                               L".manifest", L".local", L".config"};
  for (const wchar_t* extension : kExtensions) {
    const std::wstring tail(extension);
    if (name.size() > tail.size() &&
        EqualsIgnoringAsciiCase(name.substr(name.size() - tail.size()), tail)) {
      return true;
    }
  }
  return false;
}

// The first entry below the open folder (whose path is path) that others may change, or that is
// a link where a run would load or look; empty when none. Each entry is opened through its
// folder's handle without following a link, so the judgement is of what is really there.
Path FirstChangeableBelow(platform::RawHandle folder, const Path& path) {
  std::vector<platform::DirectoryEntry> entries;
  if (platform::ListDirectoryByHandle(folder, &entries) != platform::kErrorSuccess) return path;
  for (const platform::DirectoryEntry& entry : entries) {
    const std::uint32_t attributes = entry.status.attributes;
    const bool link = (attributes & platform::kAttributeReparsePoint) != 0;
    const bool directory = (attributes & platform::kAttributeDirectory) != 0;
    if (!directory && !IsLoadedByRuns(entry.name)) continue;
    const Path child = JoinPath(path, entry.name);
    if (link) return child;
    platform::UniqueHandle handle;
    const std::uint32_t access =
        platform::kAccessReadControl | (directory ? platform::kFileListDirectory : 0);
    if (platform::OpenEntryInDirectory(folder, entry.name, access, &handle) !=
            platform::kErrorSuccess ||
        !OnlyAdministratorsMayModify(handle.Get())) {
      return child;
    }
    if (directory) {
      const Path below = FirstChangeableBelow(handle.Get(), child);
      if (!below.empty()) return below;
    }
  }
  return {};
}

// The first of the held directory and what is below it that others may change; empty when none.
Path FirstChangeableEntry(platform::RawHandle directory, const Path& path) {
  if (!OnlyAdministratorsMayModify(directory)) return path;
  return FirstChangeableBelow(directory, path);
}

// The first of the held folders (outermost first, below root) that someone who is no
// administrator may rename or remove: its own list, or its parent's, lets them. Holding the
// folders keeps them in place only while the proof lives; one that others may rename would let
// them put another folder at the same path for the next run. Empty when none.
Path FirstRenamableLevel(const Path& root, const std::vector<platform::UniqueHandle>& held,
                         const std::vector<Path>& paths) {
  platform::UniqueHandle drive;
  if (platform::CreateFileW(root, platform::kAccessReadControl, platform::kShareAll,
                            platform::kOpenExisting, platform::kFlagBackupSemantics, &drive) !=
      platform::kErrorSuccess) {
    return root;
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    const platform::RawHandle parent = i == 0 ? drive.Get() : held[i - 1].Get();
    if (OthersMayRemoveChildren(parent)) return paths[i];
    // The program directory's own list is judged with everything else it must not let change.
    if (i + 1 < held.size() && OthersMayRenameFolder(held[i].Get())) return paths[i];
  }
  return {};
}

}  // namespace

ProvenProgramDirectory ProveProgramsRunAdministratorsOnly(InstallerEngine& engine,
                                                          const Path& directory) {
  ProvenProgramDirectory proof;
  const Path root = RootOf(directory);
  std::vector<std::wstring> levels;
  for (Path level = directory; !level.empty() && !EqualsIgnoringAsciiCase(level, root);
       level = ParentPath(level)) {
    levels.insert(levels.begin(), LastComponent(level));
  }
  // Held from the drive root down before anything is judged: a folder swapped for a link, now
  // or later, never passes for the directory.
  Path held_path = root;
  std::vector<Path> held_paths;
  for (const std::wstring& name : levels) {
    held_path = JoinPath(held_path, name);
    held_paths.push_back(held_path);
    platform::UniqueHandle level = HoldRealDirectory(held_path, false);
    if (!level.Valid()) {
      ReportLog(engine, "Refused to run the programs of " + ToUtf8(directory) +
                            " as administrator: " + ToUtf8(held_path) +
                            " is not a folder of its own (a link, or missing).");
      return proof;
    }
    proof.held_.push_back(std::move(level));
  }
  if (proof.held_.empty()) {
    ReportLog(engine, "Refused to run the programs of " + ToUtf8(directory) +
                          " as administrator: it is not a folder below a drive root.");
    return proof;
  }
  const Path renamable = FirstRenamableLevel(root, proof.held_, held_paths);
  if (!renamable.empty()) {
    ReportLog(engine, "Refused to run the programs of " + ToUtf8(directory) +
                          " as administrator: users who are not administrators may rename or "
                          "replace " +
                          ToUtf8(renamable) + ".");
    return proof;
  }
  const platform::RawHandle held = proof.held_.back().Get();
  Path changeable = FirstChangeableEntry(held, directory);
  if (changeable.empty()) {
    proof.proven_ = true;
    return proof;
  }
  if (EqualsIgnoringAsciiCase(directory, engine.paths.InstallDir())) {
    ReportLog(engine, "Users who are not administrators may change " + ToUtf8(changeable) +
                          "; securing the program directory before running its programs.");
    if (SecureProgramFilesRoot(engine)) changeable = FirstChangeableEntry(held, directory);
    if (changeable.empty()) {
      proof.proven_ = true;
      return proof;
    }
  }
  ReportLog(engine, "Refused to run the programs of " + ToUtf8(directory) +
                        " as administrator: users who are not administrators may change " +
                        ToUtf8(changeable) + ".");
  return proof;
}

}  // namespace vellmora
