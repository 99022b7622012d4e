/*
 * Registers the product's COM components by running regsvr32 silently on the proxy/stub library,
 * then on the client library, and then running the server with -regserver. All four files,
 * regsvr32 included, must first exist as regular files. The directory must then pass
 * ProveProgramsRunAdministratorsOnly. The proof stays held until the function returns, so it
 * covers all three elevated runs.
 */
#include "windows/com_server_registration.h"

#include "base/path_helpers.h"
#include "base/progress_report.h"
#include "base/run_captured.h"
#include "base/system_errors.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "platform/files.h"
#include "windows/com_class_paths.h"
#include "windows/elevated_binaries_guard.h"

namespace vellmora {
namespace {

// A regular file; false when it does not exist. Any other status failure is raised.
bool IsRegularFileOrMissing(const Path& path) {
  platform::FileStatus status;
  const platform::Win32Error error = platform::GetFileStatus(path, &status);
  // A missing file or path yields false, which the caller logs as a missing component. Any other
  // status failure throws FileSystemError instead of being logged.
  if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) return false;
  if (error != platform::kErrorSuccess) throw FileSystemError("status", path, error);
  return (status.attributes & platform::kAttributeDirectory) == 0;
}

}  // namespace

bool RegisterComServers(InstallerEngine& engine, const Path& directory,
                        const std::string& product_name) {
  // Only a product named exactly "Vellmora" uses kPrivateServerFile; every other product name
  // registers KolvSVC.exe.
  const Path server =
      JoinPath(directory, product_name == "Vellmora" ? kPrivateServerFile : L"KolvSVC.exe");
  const Path client = JoinPath(directory, kClientLibraryFile);
  const Path proxy = JoinPath(directory, kProxyLibraryFile);
  const Path system = System32Dir();
  // When System32Dir is empty, regsvr32 stays an empty path, which the loop below rejects.
  const Path regsvr32 = system.empty() ? Path() : JoinPath(system, L"regsvr32.exe");
  for (const Path& file : {server, client, proxy, regsvr32}) {
    if (file.empty() || !IsRegularFileOrMissing(file)) {
      ReportLog(engine, "COM registration failed for " + product_name +
                            ": a required x64 component is missing.");
      return false;
    }
  }
  const ProvenProgramDirectory proof = ProveProgramsRunAdministratorsOnly(engine, directory);
  if (!proof) return false;
  // Runs proceed in this order, and the first failure stops the rest.
  const std::pair<std::wstring, const char*> commands[] = {
      {QuoteArgument(regsvr32) + L" /s " + QuoteArgument(proxy), "KolvProxyStub.dll"},
      {QuoteArgument(regsvr32) + L" /s " + QuoteArgument(client), "KolvC.dll"},
      {QuoteArgument(server) + L" -regserver", "COM server"},
  };
  for (const auto& [command, label] : commands) {
    std::uint32_t exit_code = 0;
    // When RunCaptured itself fails, exit_code keeps its initial 0, so the log line reads "exit
    // code 0".
    if (!RunCaptured(engine, command, kComRegistrationCommandLimitMs, &exit_code) ||
        exit_code != 0) {
      ReportLog(engine, "COM registration failed for " + product_name + " " + label +
                            " (exit code " + std::to_string(exit_code) + ").");
      return false;
    }
  }
  return true;
}

}  // namespace vellmora
