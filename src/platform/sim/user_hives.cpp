/*
 * Writes and reads the simulated user hive file, which is a header line followed by the owning SID
 * in UTF-8, and answers two questions about the simulated machine's state. ReadHiveFile maps the
 * Windows path to a host path and checks what is there before it parses anything, so a directory,
 * a missing file, a missing parent and text that is not a hive each get their own error.
 */
#include "platform/sim/user_hives.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/registry.h"
#include "platform/sim/access_control.h"
#include "platform/sim/machine.h"
#include "platform/sim/path_mapping.h"
#include "platform/sim/text.h"

namespace sim::internal {
namespace {

constexpr char kHiveFileHeader[] = "[Vellmora simulated registry hive]";

}  // namespace

std::string HiveFileText(const std::wstring& sid) {
  return std::string(kHiveFileHeader) + "\n" + ToUtf8(sid) + "\n";
}

platform::Win32Error ReadHiveFile(const platform::Path& file, std::wstring* sid) {
  namespace fs = std::filesystem;
  MappedPath mapped;
  if (platform::Win32Error error = MapPath(file, &mapped)) return error;
  std::error_code error;
  if (!fs::is_regular_file(mapped.host, error)) {
    // A directory at the name is access denied. Otherwise the file is missing only when the path
    // is not the root and its parent directory exists; in every other case the path itself is
    // missing.
    if (fs::is_directory(mapped.host, error)) return platform::kErrorAccessDenied;
    return !mapped.IsRoot() && fs::is_directory(mapped.host_parent, error)
               ? platform::kErrorFileNotFound
               : platform::kErrorPathNotFound;
  }
  std::ifstream in(mapped.host, std::ios::binary);
  std::string header;
  std::string named;
  // Both lines must be read, the first must equal the header exactly, and the second must not be
  // empty; anything else is kErrorBadDb.
  if (!std::getline(in, header) || header != kHiveFileHeader || !std::getline(in, named) ||
      named.empty()) {
    return platform::kErrorBadDb;
  }
  *sid = FromUtf8(named);
  return platform::kErrorSuccess;
}

bool UserHiveLoadedBySystem() {
  const auto config = Config();
  // A process that does not run as LocalSystem runs as the user, so they are signed in.
  return !config->local_system || config->console_signed_in;
}

bool HivePrivilegesEnabled() {
  return PrivilegeEnabled(L"SeRestorePrivilege") && PrivilegeEnabled(L"SeBackupPrivilege");
}

}  // namespace sim::internal
