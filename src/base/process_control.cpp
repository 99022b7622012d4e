/*
 * Finds and stops product processes by matching each running process's full image path against
 * product folders. Fixed name lists choose which executables count. The scan and stop functions
 * take a process snapshot, open each candidate and test IsPathInside against a directory.
 * BuildStopDirectoryList gathers the engine's default folders and folders recorded in the
 * registry, and StopProcessesUnder terminates whatever runs from any of them. An uncertain result,
 * such as no snapshot or a process that cannot be inspected, is treated as a process still
 * running.
 */
#include "base/process_control.h"

#include <algorithm>

#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/product_registry_key.h"
#include "base/registry_access.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/system.h"

namespace vellmora {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The text after the last separator; empty when the path ends in one.
std::wstring FinalComponent(const Path& path) {
  // Both slash kinds count, so "C:\a/b" gives "b".
  std::size_t separator = path.find_last_of(L"\\/");
  return separator == Path::npos ? path : path.substr(separator + 1);
}

// A registered directory as the stop list accepts it: trailing "Engine" components dropped,
// absolute, named "Vellmora". Empty when it is not acceptable.
Path AcceptableProductDirectory(Path path) {
  // Drops every trailing "Engine" component and the separators before it, so "D:\Games\P\Engine"
  // becomes "D:\Games\P", which is kept only when P is the product's folder name.
  while (EqualsIgnoringCase(FinalComponent(path), L"Engine")) {
    std::size_t separator = path.find_last_of(L"\\/");
    // A bare "Engine" with no separator leaves nothing to accept.
    if (separator == Path::npos) return {};
    while (separator > 0 && IsSeparator(path[separator - 1])) --separator;
    path.resize(separator);
  }
  // Relative and drive-relative paths are refused, as is any path ending in a separator, whose
  // final component is empty.
  if (!IsAbsolutePath(path)) return {};
  if (!EqualsIgnoringCase(FinalComponent(path), L"Vellmora")) return {};
  return path;
}

constexpr const wchar_t* kLauncherExe = L"Vellmora-Launcher.exe";
// Each termination waits up to 5 s, the wait loop polls every half second, and all-ones means no
// deadline.
constexpr std::uint32_t kTerminateWaitMs = 5000;
constexpr std::uint32_t kPollMs = 500;
constexpr std::uint32_t kNoTimeout = 0xFFFFFFFF;

// Executable names compare case-insensitively, so "foo.EXE" matches "foo.exe".
bool Listed(const ProcessNames& names, const std::wstring& exe_file) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::wstring& name) { return EqualsIgnoringCase(name, exe_file); });
}

// One scan over a snapshot: whether a listed process runs from inside directory, and whether a
// listed one could not be inspected. False when no snapshot could be taken.
struct Scan {
  // taken stays false when no listing was obtained or it was empty, and callers treat that as
  // processes possibly running.
  bool taken = false;
  bool inside = false;
  bool uninspectable = false;
};

Scan ScanProcesses(const Path& directory, const ProcessNames& names, std::uint32_t excluded_pid) {
  Scan scan;
  std::vector<platform::ProcessEntry> entries;
  // An empty listing counts the same as a failed one.
  if (platform::ListProcesses(&entries) != platform::kErrorSuccess || entries.empty()) return scan;
  scan.taken = true;
  for (const auto& entry : entries) {
    // Only listed names are opened; excluded_pid lets a caller leave one process out.
    if (entry.process_id == excluded_pid || !Listed(names, entry.exe_file)) continue;
    platform::UniqueHandle process;
    Path image;
    if (platform::OpenProcess(platform::kProcessQueryLimitedInformation, entry.process_id,
                              &process) != platform::kErrorSuccess ||
        platform::QueryFullProcessImageNameW(process.Get(), &image) != platform::kErrorSuccess) {
      // A listed process that cannot be opened or queried might be inside, so it is recorded, and
      // the scan goes on in case another one is clearly inside.
      scan.uninspectable = true;
      continue;
    }
    if (IsPathInside(image, directory)) {
      // One confirmed process is enough, so the scan stops early.
      scan.inside = true;
      return scan;
    }
  }
  return scan;
}

void AddUnique(StopDirectoryList* list, const Path& directory) {
  // Compares by PathKey so that "C:\Games\" and "c:\games" count once; the first spelling seen is
  // kept.
  const std::wstring key = PathKey(directory);
  for (const Path& known : list->directories) {
    if (PathKey(known) == key) return;
  }
  list->directories.push_back(directory);
}

}  // namespace

const ProcessNames& ProductProcessNames() {
  // Each list is a function-local static built on first use and returned by reference.
  static const ProcessNames names = {L"Vellmora.exe", L"DO-Rarari.exe",
                                     L"RV-MultiInstanceManager.exe", L"KolvVMMgr.exe"};
  return names;
}

const ProcessNames& ForeignPlayerNames() {
  static const ProcessNames names = {L"DO-Rarari.exe", L"RV-MultiInstanceManager.exe",
                                     L"KolvVMMgr.exe"};
  return names;
}

const ProcessNames& InstanceProcessNames() {
  static const ProcessNames names = [] {
    // The instance list is the product list plus two more executables.
    ProcessNames list = ProductProcessNames();
    list.insert(list.end(), {L"KolvSVC.exe", L"VLMServ.exe"});
    return list;
  }();
  return names;
}

const ProcessNames& LauncherMigrationNames() {
  static const ProcessNames names = [] {
    ProcessNames list = InstanceProcessNames();
    // The migration list is the instance list plus the launcher.
    list.push_back(L"Vellmora-Launcher.exe");
    return list;
  }();
  return names;
}

const ProcessNames& SharedComOwnerNames() {
  static const ProcessNames names = {L"DO-Rarari.exe", L"KolvSVC.exe",
                                     L"RV-MultiInstanceManager.exe", L"KolvVMMgr.exe"};
  return names;
}

const ProcessNames& LauncherName() {
  static const ProcessNames names = {L"Vellmora-Launcher.exe"};
  return names;
}

Path CompatibilityRuntimeDir(const Path& data_dir) { return RuntimeDirOf(data_dir); }

bool AnyNamedProcessUnder(const Path& directory, const ProcessNames& names,
                          std::uint32_t excluded_pid) {
  Scan scan = ScanProcesses(directory, names, excluded_pid);
  // No snapshot, or a listed process that cannot be inspected, answers true, so callers lean
  // toward treating a process as still running.
  return !scan.taken || scan.inside || scan.uninspectable;
}

bool NamedProcessRunningInProduct(const Path& install_dir, const Path& data_dir,
                                  const ProcessNames& names, std::uint32_t excluded_pid) {
  // The install folder is checked first, then the runtime folder under data_dir.
  return AnyNamedProcessUnder(install_dir, names, excluded_pid) ||
         AnyNamedProcessUnder(CompatibilityRuntimeDir(data_dir), names, excluded_pid);
}

bool WaitForNamedProcessesToExit(const Path& directory, const ProcessNames& names,
                                 std::uint32_t timeout_ms, std::uint32_t excluded_pid) {
  // A timeout of all-ones waits forever; any other value sets a deadline from the tick count.
  const bool limited = timeout_ms != kNoTimeout;
  const std::uint64_t deadline = platform::GetTickCount64() + timeout_ms;
  for (;;) {
    Scan scan = ScanProcesses(directory, names, excluded_pid);
    // Returns true only on a scan that was taken and found nothing inside and nothing
    // uninspectable.
    if (scan.taken && !scan.inside && !scan.uninspectable) return true;
    // The deadline is checked after each scan, so even a zero timeout gets one scan.
    if (limited && platform::GetTickCount64() >= deadline) return false;
    platform::Sleep(kPollMs);
  }
}

StopDirectoryList BuildStopDirectoryList(const InstallerEngine& engine) {
  StopDirectoryList list;
  // The engine's install folder and runtime folder are always listed first, whether or not the
  // registry records them.
  const Path defaults[] = {engine.paths.InstallDir(),
                           CompatibilityRuntimeDir(engine.paths.DataDir())};
  for (const Path& directory : defaults) AddUnique(&list, directory);

  static constexpr RegistryRoot kRoots[] = {RegistryRoot::kLocalMachine,
                                            RegistryRoot::kCurrentUser};
  static constexpr struct {
    const wchar_t* key;
    const wchar_t* value;
  } kValues[] = {{kProductKey, L"InstallDir"},
                 {kProductKey, L"RuntimeDir"},
                 {kProductKey, L"DataDir"},
                 {L"SOFTWARE\\Pellucador_ovm5", L"InstallDir"},
                 {L"SOFTWARE\\Pellucador_ovm5", L"UserDefinedDir"},
                 {L"SOFTWARE\\Pellucador_ovm5", L"DataDir"}};
  // Six values are read under both the machine and user roots, twelve reads in all; values that
  // are absent, unacceptable or duplicates add nothing.
  for (RegistryRoot root : kRoots) {
    for (const auto& value : kValues) {
      std::wstring text;
      if (!ReadRegistryString(root, value.key, value.value, &text)) continue;
      const Path directory = AcceptableProductDirectory(text);
      if (directory.empty()) continue;
      const std::wstring key = PathKey(directory);
      // A recorded folder matching neither default marks the list foreign, which lets
      // StopProcessesUnder stop one uninspectable executable by name.
      if (key != PathKey(defaults[0]) && key != PathKey(defaults[1])) {
        list.foreign_directory = true;
      }
      AddUnique(&list, directory);
    }
  }
  return list;
}

void StopProcessesUnder(InstallerEngine& engine, bool force) {
  const StopDirectoryList list = BuildStopDirectoryList(engine);
  std::vector<platform::ProcessEntry> entries;
  // Here every process is considered, whatever its name; a listing failure stops nothing.
  if (platform::ListProcesses(&entries) != platform::kErrorSuccess) return;
  const std::uint32_t own = platform::GetCurrentProcessId();
  for (const auto& entry : entries) {
    if (entry.process_id == own) continue;
    platform::UniqueHandle process;
    // A process that cannot be opened with terminate rights is skipped.
    if (platform::OpenProcess(platform::kProcessTerminate |
                                  platform::kProcessQueryLimitedInformation |
                                  platform::kSynchronize,
                              entry.process_id, &process) != platform::kErrorSuccess) {
      continue;
    }
    Path image;
    bool stop = false;
    if (platform::QueryFullProcessImageNameW(process.Get(), &image) == platform::kErrorSuccess) {
      // Without force the launcher is spared by its file name, wherever it runs from.
      const bool spared = !force && EqualsIgnoringCase(FinalComponent(image), kLauncherExe);
      stop = !spared && std::any_of(list.directories.begin(), list.directories.end(),
                                    [&](const Path& directory) {
                                      return IsPathInside(image, directory);
                                    });
    } else {
      // When the image path cannot be read, only a process with that one snapshot name is stopped,
      // and only when a foreign folder was found.
      stop = list.foreign_directory && EqualsIgnoringCase(entry.exe_file, L"VLMServ.exe");
    }
    if (stop) {
      // Waits up to 5 s for the exit without checking the result, so the loop moves on either way.
      platform::TerminateProcess(process.Get(), 0);
      platform::WaitForSingleObject(process.Get(), kTerminateWaitMs);
    }
  }
}

void StopNamedProcessesUnder(const Path& directory, const ProcessNames& names,
                             std::uint32_t excluded_pid) {
  std::vector<platform::ProcessEntry> entries;
  if (platform::ListProcesses(&entries) != platform::kErrorSuccess) return;
  const std::uint32_t own = platform::GetCurrentProcessId();
  for (const auto& entry : entries) {
    // This process, the excluded one and any unlisted name are skipped before anything is opened.
    if (entry.process_id == own || entry.process_id == excluded_pid ||
        !Listed(names, entry.exe_file)) {
      continue;
    }
    platform::UniqueHandle process;
    Path image;
    if (platform::OpenProcess(platform::kProcessTerminate |
                                  platform::kProcessQueryLimitedInformation |
                                  platform::kSynchronize,
                              entry.process_id, &process) != platform::kErrorSuccess ||
        platform::QueryFullProcessImageNameW(process.Get(), &image) != platform::kErrorSuccess ||
        !IsPathInside(image, directory)) {
      continue;
    }
    platform::TerminateProcess(process.Get(), 0);
    platform::WaitForSingleObject(process.Get(), kTerminateWaitMs);
  }
}

}  // namespace vellmora
