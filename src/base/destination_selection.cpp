/*
 * Lists the fixed disks and applies a drive the user chose to the InstallerEngine. A choice is
 * reduced to its drive root and must be a fixed disk that appears in view.fixed_drives. When an
 * installation already exists, the choice must also be that installation's drive; otherwise the
 * engine's paths are moved onto the chosen drive. A rejection becomes one line, reported after the
 * engine lock is released.
 */
#include "base/destination_selection.h"

#include <algorithm>

#include "base/console_report.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/volumes.h"

namespace vellmora {

std::vector<platform::Path> ListFixedDrives() {
  std::vector<platform::Path> roots;
  // When the drive list cannot be read, the result is empty, not partial.
  if (platform::GetLogicalDriveStringsW(&roots) != platform::kErrorSuccess) return {};
  std::vector<platform::Path> fixed;
  for (const auto& root : roots) {
    platform::FileStatus status;
    // A fixed drive whose root cannot be queried is left out.
    if (platform::GetDriveTypeW(root) == platform::kDriveFixed &&
        platform::GetFileStatus(root, &status) == platform::kErrorSuccess) {
      fixed.push_back(root);
    }
  }
  std::sort(fixed.begin(), fixed.end());
  return fixed;
}

platform::Path DriveRootOf(const platform::Path& path) {
  const platform::Path root = RootOf(path);
  // Any trailing separators of the root are dropped and exactly one backslash is added; a root
  // made only of separators, or an empty one, gives empty.
  const std::size_t name_end = root.find_last_not_of(L"\\/");
  if (name_end == platform::Path::npos) return {};
  return root.substr(0, name_end + 1) + L'\\';
}

bool NamesADrive(const std::string& text) { return !DriveRootOf(WidenBytes(text)).empty(); }

std::string FixedDriveProblem(const platform::Path& root) {
  if (root.empty()) return "not a drive";
  switch (platform::GetDriveTypeW(root)) {
    case platform::kDriveFixed:
      return {};
    case platform::kDriveNoRootDir:
      return "the drive does not exist";
    default:
      return "not a fixed disk";
  }
}

bool InstallerEngine::SelectDestination(const std::string& text) {
  std::string rejection;
  {
    std::lock_guard<std::mutex> guard(lock);
    // A busy engine or empty text is refused silently, without a rejection line.
    if (view.busy || text.empty()) return false;
    // On success the method returns while still holding the lock; only a rejection goes on to be
    // reported.
    if (ApplyDestination(text, &rejection)) return true;
  }
  // A command-line run would otherwise end on a bare exit code; the terminal is written outside
  // the lock.
  ReportRejection(*this, rejection);
  return false;
}

bool InstallerEngine::ApplyDestination(const std::string& text, std::string* rejection) {
  const platform::Path root = DriveRootOf(WidenBytes(text));
  if (std::string problem = FixedDriveProblem(root); !problem.empty()) {
    *rejection = "DRIVE REJECTED: " + problem + "; requested=" + text;
    return false;
  }
  std::string root_text = ToUtf8(root);
  // The root is compared with the listed drives ignoring case, because the root keeps the case as
  // typed.
  bool listed = std::any_of(view.fixed_drives.begin(), view.fixed_drives.end(),
                            [&](const std::string& drive) {
                              return EqualsIgnoringCase(drive, root_text);
                            });
  if (!listed) {
    *rejection =
        "DRIVE REJECTED: fixed disk is not in the available destination list; requested=" + text;
    return false;
  }

  // A registered installation found by the probe counts, even when neither the Engine nor the
  // 64-bit component shows as installed.
  bool installed = view.engine_installed || view.pie64_installed ||
                   probes.registered_installation(*this);
  if (installed) {
    // Roots are compared through PathKey, so the same drive written in another form is not
    // rejected.
    if (PathKey(RootOf(paths.install_base)) != PathKey(root)) {
      *rejection =
          "DRIVE REJECTED: remove the existing Vellmora installation before selecting another "
          "disk; requested=" +
          text;
      return false;
    }
    view.stage_detail = "Existing Vellmora installation: " + view.install_dir_text;
    // An existing installation keeps its paths; only the detail text changes.
    return true;
  }

  // The order matters: the paths move first, then the display text, then the state derived from
  // the new paths.
  paths.PlaceOnDrive(root);
  RefreshDisplayPaths();
  RefreshInstallationState();
  view.stage_detail = "Selected destination: " + view.install_dir_text;
  return true;
}

}  // namespace vellmora
