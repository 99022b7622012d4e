#include "windows/elevated_binaries_guard.h"

#include <vector>

#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/progress_report.h"
#include "base/text.h"
#include "placement/access_control.h"
#include "platform/files.h"
#include "windows/administrator_only_access.h"

namespace vellmora {
namespace {

bool IsProgramOrLibrary(const std::wstring& name) {
  if (name.size() < 4) return false;
  const std::wstring extension = name.substr(name.size() - 4);
  return EqualsIgnoringAsciiCase(extension, L".exe") || EqualsIgnoringAsciiCase(extension, L".dll");
}

// The first of directory and its programs and libraries that others may change; empty when none.
Path FirstChangeableEntry(const Path& directory) {
  if (!OnlyAdministratorsMayModify(directory)) return directory;
  std::vector<platform::DirectoryEntry> entries;
  if (platform::ListDirectory(directory, &entries) != platform::kErrorSuccess) return directory;
  for (const platform::DirectoryEntry& entry : entries) {
    const std::uint32_t attributes = entry.status.attributes;
    const bool link = (attributes & platform::kAttributeReparsePoint) != 0;
    if (!link && (attributes & platform::kAttributeDirectory) != 0) continue;
    if (!IsProgramOrLibrary(entry.name)) continue;
    const Path path = JoinPath(directory, entry.name);
    if (link || !OnlyAdministratorsMayModify(path)) return path;
  }
  return {};
}

}  // namespace

bool ProveProgramsRunAdministratorsOnly(InstallerEngine& engine, const Path& directory) {
  Path changeable = FirstChangeableEntry(directory);
  if (changeable.empty()) return true;
  if (EqualsIgnoringAsciiCase(directory, engine.paths.InstallDir())) {
    ReportLog(engine, "Users who are not administrators may change " + ToUtf8(changeable) +
                          "; securing the program directory before running its programs.");
    if (SecureProgramFilesRoot(engine)) changeable = FirstChangeableEntry(directory);
    if (changeable.empty()) return true;
  }
  ReportLog(engine, "Refused to run the programs of " + ToUtf8(directory) +
                        " as administrator: users who are not administrators may change " +
                        ToUtf8(changeable) + ".");
  return false;
}

}  // namespace vellmora
