#include "windows/installer_copy.h"

#include <vector>

#include "base/file_helpers.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/private_directory.h"
#include "base/product_registry_key.h"
#include "base/progress_report.h"
#include "base/registry_access.h"
#include "base/system_errors.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "base/tree_removal.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/security.h"

namespace vellmora {
namespace {

constexpr const wchar_t* kInstallerFolderName = L"Vellmora-Installer";
constexpr const wchar_t* kCopyFolderPrefix = L"Setup-";
constexpr std::size_t kGuidLength = 36;

platform::Path InstallerFolder(const InstallerEngine& engine) {
  return JoinPath(engine.paths.program_data, kInstallerFolderName);
}

std::string WindowsErrorDetail(platform::Win32Error error) {
  return " (Windows error " + std::to_string(error) + ": " + SystemErrorText(error) + ").";
}

platform::Path NoCopy(InstallerEngine& engine, const platform::Path& path,
                      platform::Win32Error error) {
  ReportLog(engine, "Could not keep a copy of the installer for the uninstall entry: " +
                        ToUtf8(path) + WindowsErrorDetail(error));
  return {};
}

// Opens the installer folder itself (never a link's target) and keeps it from being renamed while
// the handle is open; *created tells whether this call made it.
platform::Win32Error HoldInstallerFolder(const platform::Path& folder, platform::UniqueHandle* held,
                                         bool* created) {
  platform::Win32Error error = platform::CreateDirectoryW(folder);
  *created = error == platform::kErrorSuccess;
  if (!*created && error != platform::kErrorAlreadyExists) return error;
  // A handle that only reads the descriptor takes part in no sharing check on Windows: read
  // access is what keeps the folder from being renamed or removed while the copy goes in.
  error = platform::CreateFileW(folder, platform::kGenericRead | platform::kAccessReadControl,
                                platform::kShareRead | platform::kShareWrite,
                                platform::kOpenExisting,
                                platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint,
                                held);
  if (error != platform::kErrorSuccess) return error;
  platform::FileStatus status;
  error = platform::GetFileStatusByHandle(held->Get(), &status);
  if (error != platform::kErrorSuccess) return error;
  if (status.attributes & platform::kAttributeReparsePoint) {
    return platform::kErrorReparsePointEncountered;
  }
  if (!(status.attributes & platform::kAttributeDirectory)) return platform::kErrorDirectory;
  return platform::kErrorSuccess;
}

// An installer folder that was there before proves itself by its owner: LocalSystem, the
// Administrators group, or the owner this system recorded for the private folder just made with
// the Administrators group as its owner. On Windows that is the Administrators group itself;
// Wine records the running user for every file, and has no other.
platform::Win32Error ProveEarlierFolder(platform::RawHandle folder,
                                        const platform::Path& own_private_folder) {
  return CheckOwnedLikePrivateFolder(folder, own_private_folder);
}

// The folder of a copy this installer made: <installer folder>\Setup-<GUID>\VellmoraSetup.exe.
bool IsInstallerCopy(const InstallerEngine& engine, const platform::Path& path) {
  const platform::Path folder = ParentPath(path);
  const std::wstring name = LastComponent(folder);
  return EqualsIgnoringAsciiCase(LastComponent(path), kInstallerCopyName) &&
         StartsWithIgnoringAsciiCase(name, kCopyFolderPrefix) &&
         name.size() == std::wstring(kCopyFolderPrefix).size() + kGuidLength &&
         PathKey(ParentPath(folder)) == PathKey(InstallerFolder(engine));
}

// The copy's path inside an uninstall string: "<path>", as WriteUninstallString quotes it.
platform::Path QuotedCopy(const std::wstring& text) {
  if (text.size() < 2 || text.front() != L'"' || text.back() != L'"') return {};
  return text.substr(1, text.size() - 2);
}

// The copy the uninstall entry names; empty for none.
platform::Path NamedCopy() {
  std::wstring named;
  ReadRegistryString(RegistryRoot::kLocalMachine, kUninstallKey, L"UninstallString", &named);
  return QuotedCopy(named);
}

// No Windows path holds the separator.
constexpr wchar_t kRecordSeparator = L'|';

// The copies the product key's record names; false when there is no record.
bool RecordedCopies(std::vector<platform::Path>* copies) {
  std::wstring record;
  if (!ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey, kInstallerCopiesValue,
                          &record)) {
    return false;
  }
  std::size_t start = 0;
  for (std::size_t end; (end = record.find(kRecordSeparator, start)) != std::wstring::npos;
       start = end + 1) {
    copies->push_back(record.substr(start, end - start));
  }
  copies->push_back(record.substr(start));
  return true;
}

bool SameFolder(const platform::Path& copy, const platform::Path& other) {
  return !other.empty() && PathKey(ParentPath(copy)) == PathKey(ParentPath(other));
}

// Where the system cannot show the Administrators group as a folder's owner, a private probe made
// inside it proves the owner; a look that must change nothing takes the owner alone.
enum class OwnerProof { kProbeWhereNeeded, kOwnerAlone };

// Why the copy's folder, open in its held parent, is not one this installer made; empty when it is.
std::string NotOurs(platform::RawHandle parent, const platform::Path& folder,
                    OwnerProof proof = OwnerProof::kProbeWhereNeeded) {
  platform::UniqueHandle held;
  platform::Win32Error error = platform::OpenEntryInDirectory(
      parent, LastComponent(folder), platform::kGenericRead | platform::kAccessReadControl, &held);
  platform::FileStatus status;
  if (error == platform::kErrorSuccess) error = platform::GetFileStatusByHandle(held.Get(), &status);
  if (error != platform::kErrorSuccess) return "it cannot be opened" + WindowsErrorDetail(error);
  if (status.attributes & platform::kAttributeReparsePoint) return "it is a link.";
  if (!(status.attributes & platform::kAttributeDirectory)) return "it is not a folder.";
  error = proof == OwnerProof::kOwnerAlone ? CheckOwnedByAdministrators(held.Get())
                                           : CheckOwnedAsAdministratorsRecord(held.Get(), folder);
  if (error != platform::kErrorSuccess) {
    return "its owner is not the Administrators group" + WindowsErrorDetail(error);
  }
  return {};
}

// The installer folder that holds the copy's folder, opened itself and proved a real directory,
// so that neither it nor the folder can be swapped for a link between the proof and the removal.
platform::Win32Error HoldCopysParent(const platform::Path& copy, platform::UniqueHandle* parent) {
  platform::Win32Error error = platform::CreateFileW(
      ParentPath(ParentPath(copy)), platform::kGenericRead | platform::kFileListDirectory,
      platform::kShareRead | platform::kShareWrite, platform::kOpenExisting,
      platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint, parent);
  platform::FileStatus status;
  if (error == platform::kErrorSuccess) {
    error = platform::GetFileStatusByHandle(parent->Get(), &status);
  }
  if (error != platform::kErrorSuccess) return error;
  if (status.attributes & platform::kAttributeReparsePoint) {
    return platform::kErrorReparsePointEncountered;
  }
  return (status.attributes & platform::kAttributeDirectory) ? platform::kErrorSuccess
                                                             : platform::kErrorDirectory;
}

bool IsMissing(platform::Win32Error error) {
  return error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
}

// The copies that nothing names: those the record names, and every folder of a copy's name in the
// installer folder, since a run stopped after the uninstall entry went and before its copy did
// leaves one that no record names (the record went with the product key). Neither the uninstall
// entry's copy nor the running installer's is among them. Only names come from the listing: each
// folder proves itself before it goes.
std::vector<platform::Path> UnnamedCopies(const InstallerEngine& engine, bool* recorded) {
  std::vector<platform::Path> candidates;
  *recorded = RecordedCopies(&candidates);
  std::vector<platform::DirectoryEntry> entries;
  platform::ListDirectory(InstallerFolder(engine), &entries);
  for (const platform::DirectoryEntry& entry : entries) {
    candidates.push_back(
        JoinPath(JoinPath(InstallerFolder(engine), entry.name), kInstallerCopyName));
  }
  const platform::Path named = NamedCopy();
  const platform::Path running = platform::GetModuleFileNameW();
  std::vector<platform::Path> unnamed;
  for (const platform::Path& copy : candidates) {
    bool skipped = SameFolder(copy, named) || SameFolder(copy, running);
    for (const platform::Path& other : unnamed) skipped = skipped || SameFolder(copy, other);
    if (!skipped && IsInstallerCopy(engine, copy)) unnamed.push_back(copy);
  }
  return unnamed;
}

// The unnamed copy's folder goes through its parent held open.
void RemoveUnnamedCopyFolder(InstallerEngine& engine, const platform::Path& copy) {
  const platform::Path folder = ParentPath(copy);
  platform::UniqueHandle parent;
  platform::Win32Error error = HoldCopysParent(copy, &parent);
  if (IsMissing(error)) return;
  if (error != platform::kErrorSuccess) {
    ReportLog(engine, "Warning: the unfinished installer copy " + ToUtf8(folder) +
                          " could not be removed" + WindowsErrorDetail(error));
    return;
  }
  platform::UniqueHandle probe;
  error = platform::OpenEntryInDirectory(parent.Get(), LastComponent(folder),
                                         platform::kGenericRead, &probe);
  if (IsMissing(error)) return;
  probe.Reset();
  const std::string refusal = NotOurs(parent.Get(), folder);
  if (!refusal.empty()) {
    ReportLog(engine, "The unfinished installer copy " + ToUtf8(folder) + " stays: " + refusal);
    return;
  }
  error = RemoveTreeInDirectory(parent.Get(), LastComponent(folder), OnRemovalError::kContinue);
  if (error != platform::kErrorSuccess) {
    ReportLog(engine, "Warning: the unfinished installer copy " + ToUtf8(folder) +
                          " could not be removed" + WindowsErrorDetail(error));
    return;
  }
  ReportLog(engine, "Removed the unfinished installer copy " + ToUtf8(folder) +
                        ", which no uninstall entry named.");
}

}  // namespace

void RemoveUnnamedInstallerCopies(InstallerEngine& engine) {
  bool recorded = false;
  for (const platform::Path& copy : UnnamedCopies(engine, &recorded)) {
    RemoveUnnamedCopyFolder(engine, copy);
  }
  if (recorded) {
    DeleteRegistryValue(RegistryRoot::kLocalMachine, kProductKey, kInstallerCopiesValue);
  }
}

bool UnnamedInstallerCopyPresent(const InstallerEngine& engine) {
  bool recorded = false;
  for (const platform::Path& copy : UnnamedCopies(engine, &recorded)) {
    platform::UniqueHandle parent;
    if (HoldCopysParent(copy, &parent) == platform::kErrorSuccess &&
        NotOurs(parent.Get(), ParentPath(copy), OwnerProof::kOwnerAlone).empty()) {
      return true;
    }
  }
  return false;
}

void ForgetInstallerCopies() {
  std::vector<platform::Path> recorded;
  if (!RecordedCopies(&recorded)) return;
  const platform::Path named = NamedCopy();
  for (const platform::Path& copy : recorded) {
    if (!SameFolder(copy, named) &&
        platform::GetFileAttributesW(ParentPath(copy)) != platform::kInvalidFileAttributes) {
      return;
    }
  }
  DeleteRegistryValue(RegistryRoot::kLocalMachine, kProductKey, kInstallerCopiesValue);
}

platform::Path CopyInstallerForUninstall(InstallerEngine& engine,
                                         const std::wstring& earlier_uninstall_string) {
  const platform::Path parent = InstallerFolder(engine);
  const std::wstring guid = NewGuidString(false);
  const platform::Path folder = JoinPath(parent, kCopyFolderPrefix + guid);
  const platform::Path copy = JoinPath(folder, kInstallerCopyName);
  const platform::Path source = platform::GetModuleFileNameW();
  if (engine.paths.program_data.empty() || guid.empty() || source.empty()) {
    return NoCopy(engine, copy, platform::kErrorInvalidParameter);
  }

  platform::UniqueHandle held;
  bool created = false;
  platform::Win32Error error = HoldInstallerFolder(parent, &held, &created);
  if (error != platform::kErrorSuccess) return NoCopy(engine, parent, error);
  // On disk before the folder exists, so that no stop, nor a power cut, leaves a folder that
  // nothing names.
  const platform::Path earlier = QuotedCopy(earlier_uninstall_string);
  const std::wstring record =
      IsInstallerCopy(engine, earlier) ? copy + kRecordSeparator + earlier : copy;
  if (!WriteRegistryStringFlushed(RegistryRoot::kLocalMachine, kProductKey,
                                  kInstallerCopiesValue, record)) {
    ReportLog(engine, "Could not keep a copy of the installer for the uninstall entry: " +
                          ToUtf8(copy) + " (its record could not be written to the product key).");
    return {};
  }
  // A folder that exists already was not made by this call: never reuse one.
  error = platform::CreateDirectoryWithSecurityW(folder, kPrivateDirectorySddl);
  if (error != platform::kErrorSuccess) {
    ForgetInstallerCopies();
    return NoCopy(engine, folder, error);
  }
  if (!created) {
    // Nothing has been written yet: an installer folder that cannot prove itself loses only the
    // empty private folder just made in it.
    error = ProveEarlierFolder(held.Get(), folder);
    if (error != platform::kErrorSuccess) {
      platform::RemoveDirectoryW(folder);
      ForgetInstallerCopies();
      return NoCopy(engine, parent, error);
    }
  }

  std::string image;
  if (!ReadWholeFile(source, &image, &error)) {
    RemoveDirectoryTree(folder);
    ForgetInstallerCopies();
    return NoCopy(engine, source, error);
  }
  if (!ReplaceFileAtomically(copy, image, &error)) {
    RemoveDirectoryTree(folder);
    ForgetInstallerCopies();
    return NoCopy(engine, copy, error);
  }
  return copy;
}

void ReleaseInstallerCopy(InstallerEngine& engine, const std::wstring& uninstall_string) {
  const platform::Path copy = QuotedCopy(uninstall_string);
  if (copy.empty() || !IsInstallerCopy(engine, copy)) return;
  if (PathKey(copy) != PathKey(platform::GetModuleFileNameW())) {
    RemoveEarlierInstallerCopy(engine, uninstall_string, platform::Path());
    return;
  }
  const platform::Path folder = ParentPath(copy);
  platform::Win32Error error = platform::DeleteFileAtRestart(copy);
  if (error == platform::kErrorSuccess) error = platform::DeleteFileAtRestart(folder);
  if (error == platform::kErrorSuccess) {
    ReportLog(engine, "The running installer copy " + ToUtf8(folder) +
                          " was scheduled for removal at the next restart.");
  } else {
    ReportLog(engine, "Warning: the running installer copy " + ToUtf8(folder) +
                          " could not be scheduled for removal at the next restart" +
                          WindowsErrorDetail(error));
  }
}

void RemoveEarlierInstallerCopy(InstallerEngine& engine,
                                const std::wstring& earlier_uninstall_string,
                                const platform::Path& current_copy) {
  const platform::Path earlier = QuotedCopy(earlier_uninstall_string);
  if (earlier.empty() || !IsInstallerCopy(engine, earlier) ||
      PathKey(ParentPath(earlier)) == PathKey(ParentPath(current_copy))) {
    return;
  }
  const platform::Win32Error error = RemoveDirectoryTree(ParentPath(earlier));
  if (error != platform::kErrorSuccess) {
    ReportLog(engine, "Warning: the earlier installer copy " + ToUtf8(ParentPath(earlier)) +
                          " could not be removed" + WindowsErrorDetail(error));
  }
}

}  // namespace vellmora
