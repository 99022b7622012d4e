#include "package_check/package_check.h"

#include <string>

#include "base/file_helpers.h"
#include "base/install_log.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/progress_report.h"
#include "base/system_errors.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "package/archive_tool.h"
#include "package/package_layouts.h"
#include "package/package_validation.h"
#include "placement/staging_directory.h"
#include "platform/accounts.h"
#include "platform/paths.h"
#include "platform/security.h"

namespace vellmora::package_check {
namespace {

// The installation log's bytes from offset on.
std::string LogSince(std::size_t offset) {
  std::string text;
  if (!ReadWholeFile(InstallLog::Instance().CurrentPath(), &text) || text.size() < offset) return {};
  return text.substr(offset);
}

std::size_t LogSize() { return LogSince(0).size(); }

// A folder of the user's temporary directory that only LocalSystem, the Administrators group and
// the user who runs the check may use. Its owner is left to the token: the installer's own staging
// directory is owned by the Administrators group, which Windows refuses (error 1307) to a
// publisher who runs the check without elevation.
Path CreateUserScratchFolder(InstallerEngine& engine) {
  const Path temp = platform::GetTempPathW();
  const std::wstring guid = NewGuidString(false);
  const Path folder = JoinPath(temp, L"VellmoraPackageCheck-" + guid);
  platform::Sid user;
  std::wstring user_sid;
  platform::Win32Error error = platform::GetTokenUser(&user);
  if (error == platform::kErrorSuccess) error = platform::ConvertSidToStringSidW(user, &user_sid);
  if (error == platform::kErrorSuccess && (temp.empty() || guid.empty())) {
    error = platform::kErrorPathNotFound;
  }
  if (error == platform::kErrorSuccess) {
    error = platform::CreateDirectoryWithSecurityW(
        folder, L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + user_sid + L")");
  }
  if (error == platform::kErrorSuccess) return folder;
  ReportLog(engine, "Could not create the scratch folder " + ToUtf8(folder) + " (Windows error " +
                        std::to_string(error) + ": " + SystemErrorText(error) + ").");
  return {};
}

bool RunsElevated() {
  bool elevated = false;
  return platform::GetTokenElevation(&elevated) == platform::kErrorSuccess && elevated;
}

// The archive tool written from the installer's resources into a scratch folder of its own;
// removed again on destruction. Elevated, the tool runs as administrator: it then lives in the
// installer's own staging directory, which only administrators may change, never in the user's
// TEMP, where the user could swap the tool or plant a DLL beside it.
class StagedArchiveTool {
 public:
  explicit StagedArchiveTool(InstallerEngine& engine)
      : elevated_(RunsElevated()),
        scratch_(elevated_ ? CreateStagingDirectory(engine) : CreateUserScratchFolder(engine)) {
    if (scratch_.empty()) return;
    if (WriteArchiveToolFiles(engine, scratch_)) {
      tool_ = JoinPath(scratch_, kArchiveToolFileName);
    } else {
      ReportLog(engine, "The embedded archive tool could not be written to " + ToUtf8(scratch_) + ".");
    }
  }
  ~StagedArchiveTool() {
    if (scratch_.empty()) return;
    if (elevated_) {
      RemoveStagingDirectory(scratch_);
    } else {
      RemoveDirectoryTree(scratch_);
    }
  }
  StagedArchiveTool(const StagedArchiveTool&) = delete;
  StagedArchiveTool& operator=(const StagedArchiveTool&) = delete;

  const Path& Tool() const { return tool_; }

 private:
  bool elevated_;
  Path scratch_;
  Path tool_;
};

}  // namespace

int CheckPackage(const std::string& kind, const platform::Path& archive, std::string* out_lines) {
  const PackageLayout& layout = kind == "engine" ? EnginePackageLayout() : InstancePackageLayout();
  InstallerEngine engine;
  const std::size_t log_start = LogSize();
  engine.BeginOperation("Checking the Vellmora " + kind + " package");
  bool accepted = false;
  {
    StagedArchiveTool staged(engine);
    accepted = !staged.Tool().empty() &&
               ValidatePackage(engine, layout, staged.Tool(), archive, Path());
  }
  ReportFinish(engine, accepted,
               accepted ? "The installer would accept this " + kind + " package."
                        : "The installer would reject this " + kind + " package.");
  *out_lines = LogSince(log_start);
  return accepted ? kAccepted : kRejected;
}

}  // namespace vellmora::package_check
