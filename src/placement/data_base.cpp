/*
 * Proves the folder that holds the data directory before anything is made below it, then keeps it
 * open for the rest of the process. ProveDataBase opens the folder, or creates it with its parents
 * when asked and it is missing. It then checks the open handle through Refusal: a real directory,
 * and owned as administrators' folders are unless it is the system's own ProgramData. Only then
 * does it move the handle into the process-wide HeldFolder, under that folder's lock. Refuse turns
 * any reason into one log line and the user message.
 */
#include "placement/data_base.h"

#include "base/file_helpers.h"
#include "base/held_folder.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/private_directory.h"
#include "base/progress_report.h"
#include "base/system_errors.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/security.h"

namespace vellmora {
namespace {

// Lives until the process ends; the system closes the handle then.
HeldFolder& Held() {
  static HeldFolder* held = new HeldFolder;
  return *held;
}

// Read access, because a handle that may only read attributes takes part in no sharing check and
// so would keep nobody from renaming the folder.
platform::Win32Error OpenWithoutDeleteSharing(const Path& path, platform::UniqueHandle* handle) {
  // Sharing read and write but not delete keeps others from renaming or deleting the folder while
  // the handle is open. Opening the reparse point itself lets Refusal see a link instead of
  // following it, and backup semantics are what let a directory be opened at all.
  return platform::CreateFileW(path, platform::kGenericRead | platform::kAccessReadControl,
                               platform::kShareRead | platform::kShareWrite,
                               platform::kOpenExisting,
                               platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint,
                               handle);
}

// Why the open folder at path is refused; empty when it proves itself.
std::string Refusal(platform::RawHandle folder, const Path& path, bool systems_own) {
  // Every check goes through the handle, not the path, so what is judged is exactly what will be
  // held.
  platform::FileStatus status;
  platform::Win32Error error = platform::GetFileStatusByHandle(folder, &status);
  if (error != platform::kErrorSuccess) {
    return "it cannot be inspected (Windows error " + SignedErrorCode(error) + ": " +
           SystemErrorText(error) + ")";
  }
  // Tested before the directory bit, because a junction carries both attributes.
  if (status.attributes & platform::kAttributeReparsePoint) return "it is a link (a reparse point)";
  if (!(status.attributes & platform::kAttributeDirectory)) return "it is not a folder";
  // The system's own ProgramData is accepted without reading its owner.
  if (systems_own) return {};
  error = CheckOwnedAsAdministratorsRecord(folder, path);
  if (error == platform::kErrorInvalidOwner) {
    return "it is owned by neither the Administrators group nor LocalSystem";
  }
  if (error != platform::kErrorSuccess) {
    return "its owner cannot be read (Windows error " + SignedErrorCode(error) + ": " +
           SystemErrorText(error) + ")";
  }
  return {};
}

// Always false, so callers can return its result directly.
bool Refuse(InstallerEngine& engine, const Path& path, const std::string& reason,
            std::string* message) {
  ReportLog(engine, "The folder that holds the Vellmora data, " + ToUtf8(path) +
                        ", is not used: " + reason + ".");
  *message = "The folder " + ToUtf8(path) +
             " is not safe for the Vellmora data: it is a link or was not created by an "
             "administrator. Rename or remove it, then try again.";
  return false;
}

}  // namespace

bool ProveDataBase(InstallerEngine& engine, bool create, std::string* message) {
  const Path path = engine.paths.data_base;
  HeldFolder& held = Held();
  // The lock spans the whole proof, so two callers cannot both open the folder and store a handle.
  std::lock_guard<std::mutex> guard(held.lock);
  // A path already proved and held returns at once without being reopened.
  if (HoldsFolderAt(held, path)) return true;
  platform::UniqueHandle folder;
  platform::Win32Error error = OpenWithoutDeleteSharing(path, &folder);
  const bool missing =
      error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
  // Absent with create off counts as success, but nothing is held, so a later call with create
  // still proves it.
  if (missing && !create) return true;
  if (missing) {
    error = CreateDirectoryWithParents(ParentPath(path));
    if (error == platform::kErrorSuccess) {
      // The access list is given at creation, so the folder never exists with an inherited list,
      // not even for a moment.
      error = platform::CreateDirectoryWithSecurityW(path, kReadableByUsersSddl);
    }
    // One that appeared meanwhile is proved like any other.
    if (error == platform::kErrorSuccess || error == platform::kErrorAlreadyExists) {
      error = OpenWithoutDeleteSharing(path, &folder);
    }
  }
  if (error != platform::kErrorSuccess) {
    return Refuse(engine, path,
                  "it cannot be opened (Windows error " + SignedErrorCode(error) + ": " +
                      SystemErrorText(error) + ")",
                  message);
  }
  // Compared by PathKey, so differences in spelling do not matter; an empty program_data never
  // matches.
  const bool systems_own =
      !engine.paths.program_data.empty() && PathKey(engine.paths.program_data) == PathKey(path);
  if (const std::string reason = Refusal(folder.Get(), path, systems_own); !reason.empty()) {
    return Refuse(engine, path, reason, message);
  }
  // Reached only after every check; on any refusal the local handle closes when it leaves scope.
  held.handle = std::move(folder);
  held.path = path;
  return true;
}

}  // namespace vellmora
