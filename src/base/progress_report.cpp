/*
 * Reports an operation's progress to the diagnostic log, to the shared view held by
 * InstallerEngine, and to an attached console. Each report function writes its diagnostic line
 * first, then holds engine.lock only while it updates engine.view. It calls the console after the
 * lock is released, using the clock text it captured while holding the lock.
 * InstallerSnapshot::AppendLine keeps log_lines and log_times as parallel vectors, trimmed from
 * the front to kVisibleLogLimit. WriteOperationHeader writes only to the diagnostic log, and each
 * context value it gathers falls back to a fixed text when its query fails.
 */
#include "base/progress_report.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/build_info.h"
#include "base/console_report.h"
#include "base/install_log.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/text.h"
#include "platform/paths.h"
#include "platform/security.h"
#include "platform/system.h"
#include "platform/volumes.h"

namespace vellmora {
namespace {

constexpr std::size_t kModulePathLimit = 32768;

std::string CurrentLogPathText() { return ToUtf8(InstallLog::Instance().CurrentPath()); }

// Chained takes precedence over restart_required: chained=true with success=false gives
// "Recovering the previous installation" even while a restart is pending.
const char* FinalStateText(bool chained, bool restart_required, bool success) {
  if (chained) {
    return success ? "Preparing the next installation step" : "Recovering the previous installation";
  }
  if (restart_required) return "Restart required";
  return success ? "Completed" : "Operation failed";
}

// A path of kModulePathLimit characters or more is treated like an empty one and reported as
// "unavailable".
std::string ExecutablePathText() {
  platform::Path module = platform::GetModuleFileNameW();
  if (module.empty() || module.size() >= kModulePathLimit) return "unavailable";
  return ToUtf8(module);
}

// Queries the free space on the root of install_base, as a decimal byte count; any error code
// other than success gives "unavailable".
std::string FreeBytesText(const platform::Path& install_base) {
  std::uint64_t free_bytes = 0;
  if (platform::GetDiskFreeSpaceExW(RootOf(install_base), &free_bytes) !=
      platform::kErrorSuccess) {
    return "unavailable";
  }
  return std::to_string(free_bytes);
}

// A failed token query reads as "no", the same as a token that is not elevated.
std::string ElevationText() {
  bool elevated = false;
  return platform::GetTokenElevation(&elevated) == platform::kErrorSuccess && elevated ? "yes"
                                                                                       : "no";
}

}  // namespace

// The timestamp is local hours, minutes and seconds, for example "[09:05:07]"; 24 bytes holds even
// out-of-range field values.
void InstallerSnapshot::AppendLine(const std::string& text) {
  platform::SystemTime now = platform::GetLocalTime();
  char time_text[24];
  std::snprintf(time_text, sizeof time_text, "[%02u:%02u:%02u]", now.hour, now.minute, now.second);
  log_lines.push_back(text);
  log_times.push_back(time_text);
  // Both vectors lose the same number of oldest entries, so log_times[i] stays the time of
  // log_lines[i]; with the limit at L, a size of L+1 drops exactly one.
  if (log_lines.size() > kVisibleLogLimit) {
    std::size_t excess = log_lines.size() - kVisibleLogLimit;
    log_lines.erase(log_lines.begin(), log_lines.begin() + static_cast<std::ptrdiff_t>(excess));
    log_times.erase(log_times.begin(), log_times.begin() + static_cast<std::ptrdiff_t>(excess));
  }
}

void ReportLog(InstallerEngine& engine, const std::string& message) {
  WriteDiagnostic("LOG: " + message);
  std::string log_path = CurrentLogPathText();
  std::string clock;
  {
    std::lock_guard<std::mutex> guard(engine.lock);
    engine.view.log_path = log_path;
    engine.view.AppendLine(message);
    // Copied under the lock, because another thread's AppendLine after the release could change
    // what back() returns.
    clock = engine.view.log_times.back();
  }
  if (engine.console) engine.console->Line(clock, message);
}

void ReportStage(InstallerEngine& engine, const std::string& title, const std::string& detail) {
  WriteDiagnostic("STAGE: " + title + (detail.empty() ? std::string() : " | " + detail));
  std::string log_path = CurrentLogPathText();
  const std::string line = detail.empty() ? title : title + ": " + detail;
  std::string clock;
  {
    std::lock_guard<std::mutex> guard(engine.lock);
    engine.view.log_path = log_path;
    // Compared before the assignment; log_path is still refreshed for a repeated stage, but the
    // return releases the lock and no visible or console line is added.
    bool changed = engine.view.stage_title != title || engine.view.stage_detail != detail;
    engine.view.stage_title = title;
    engine.view.stage_detail = detail;
    if (!changed) return;
    engine.view.AppendLine(line);
    clock = engine.view.log_times.back();
  }
  if (engine.console) engine.console->Line(clock, line);
}

void ReportFinish(InstallerEngine& engine, bool success, const std::string& message) {
  InstallerSnapshot before = engine.TakeSnapshot();
  // Truncated toward zero; a progress outside 0..1 (or NaN) is never converted as it is.
  float progress = before.progress >= 0.0f ? std::min(before.progress, 1.0f) : 0.0f;
  auto percent = static_cast<int>(progress * 100.0f);
  WriteDiagnostic(std::string(success ? "FINISH SUCCESS: " : "FINISH ERROR: ") + message +
                  " | stage=" + before.stage_title + " | progress=" + std::to_string(percent) +
                  "%");
  std::string log_path = CurrentLogPathText();
  std::string final_title;
  float final_progress = 0.0f;
  {
    std::lock_guard<std::mutex> guard(engine.lock);
    InstallerSnapshot& view = engine.view;
    view.log_path = log_path;
    bool chained = engine.chained;
    // While chained, busy stays true, so the finish of one step does not end the operation.
    view.busy = chained;
    view.last_succeeded = success;
    view.stage_detail = message;
    view.stage_title = FinalStateText(chained, view.restart_required, success);
    // A failure leaves progress where the failed step stopped; only success sets it to the end of
    // its band.
    if (success) view.progress = engine.progress_range_end;
    // Skips a message that is already the newest visible line, for example one just shown by
    // ReportLog.
    if (!message.empty() && (view.log_lines.empty() || view.log_lines.back() != message)) {
      view.AppendLine(message);
    }
    // Called while the lock is still held and after the view has its final title, flags and
    // progress; the values read next include whatever it changed.
    engine.RefreshInstallationState();
    final_title = view.stage_title;
    final_progress = view.progress;
  }
  if (engine.console) {
    // Only a success moves the bar: to the end of its band.
    if (success) engine.console->Progress(final_progress);
    engine.console->Finish(final_title, message);
  }
}

void WriteOperationHeader(InstallerEngine& engine, const std::string& title) {
  WriteDiagnostic(std::string(80, '='));
  WriteDiagnostic("BEGIN: " + title + " | installer_build=" + kInstallerBuild +
                  " | package_release=" + kPackageRelease);
  std::string exe = ExecutablePathText();
  std::string free_bytes = FreeBytesText(engine.paths.install_base);
  std::string elevated = ElevationText();
  WriteDiagnostic("CONTEXT: exe=" + exe + " | install=" + ToUtf8(engine.paths.InstallDir()) +
                  " | data=" + ToUtf8(engine.paths.DataDir()) + " | elevated=" + elevated +
                  " | free_bytes=" + free_bytes);
}

}  // namespace vellmora
