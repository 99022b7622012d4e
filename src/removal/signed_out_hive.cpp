/*
 * Loads a signed-out user's NTUSER.DAT under a name of its own below HKEY_USERS, and unloads it
 * when the returned object is destroyed. Load enables the restore and backup privileges, checks
 * the file, unloads any hive still loaded under that name, then loads the file. Each failure logs
 * the profile with the Windows error and returns false.
 */
#include "removal/signed_out_hive.h"

#include <utility>

#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/progress_report.h"
#include "base/registry_access.h"
#include "base/system_errors.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "windows/recorded_profiles.h"

namespace vellmora {
namespace {

using platform::Path;
using platform::Win32Error;

std::string WindowsErrorText(Win32Error error) {
  return " (Windows error " + std::to_string(error) + ": " + SystemErrorText(error) + ")";
}

Win32Error EnableHivePrivileges() {
  for (const wchar_t* privilege : {L"SeRestorePrivilege", L"SeBackupPrivilege"}) {
    // Stops at the first privilege that cannot be enabled and returns its error, which is nonzero
    // and so reads as true in the caller's if.
    if (Win32Error error = platform::EnableTokenPrivilege(privilege)) return error;
  }
  return platform::kErrorSuccess;
}

// Windows makes a new, empty hive for a file that is not there: the profile's hive must be a
// plain file before it is loaded, never one the uninstall itself made up.
bool IsPlainFile(const platform::FileStatus& status) {
  return !(status.attributes & (platform::kAttributeDirectory | platform::kAttributeReparsePoint));
}

}  // namespace

std::string DescribedProfile(const RecordedProfile& profile) {
  return ToUtf8(profile.profile) + (profile.sid.empty() ? "" : " (" + ToUtf8(profile.sid) + ")");
}

bool SignedOutHive::Load(InstallerEngine& engine, const RecordedProfile& profile,
                         std::wstring* hive_name, std::unique_ptr<SignedOutHive>* loaded) {
  const std::string described = DescribedProfile(profile);
  const Path file = JoinPath(profile.profile, L"NTUSER.DAT");
  auto fail = [&](const std::string& why, Win32Error error) {
    ReportLog(engine, "Could not load the registry hive of the profile " + described + ": " + why +
                          WindowsErrorText(error) + ". Its Vellmora registry keys remain.");
    return false;
  };
  if (Win32Error error = EnableHivePrivileges()) {
    return fail("the installer may not load registry hives", error);
  }
  platform::FileStatus status;
  // A missing file fails here, so RegLoadKeyW is never asked to create a fresh hive for it.
  if (Win32Error error = platform::GetFileStatus(file, &status)) {
    return fail("its hive file " + ToUtf8(file) + " cannot be found", error);
  }
  if (!IsPlainFile(status)) {
    return fail("its hive file " + ToUtf8(file) + " is not a plain file", platform::kErrorBadDb);
  }
  // The SID suffix gives each profile its own load name, so two users who are away at once get two
  // distinct keys.
  const std::wstring name = L"VellmoraUninstall_" + profile.sid;
  // An uninstall that ended before it let the hive go left it loaded under this name.
  platform::RegUnLoadKeyW(name);
  const Win32Error error = platform::RegLoadKeyW(name, file);
  // A sharing violation alone is not enough. The file counts as held by the user's own sign-in
  // only when HKEY_USERS has their SID key; any other in-use file fails below.
  if (error == platform::kErrorSharingViolation &&
      RegistryKeyPresent(platform::RegistryRoot::kUsers, profile.sid.c_str())) {
    *hive_name = profile.sid;  // the user signed in meanwhile
    return true;
  }
  if (error != platform::kErrorSuccess) {
    return fail("its hive file " + ToUtf8(file) + " could not be loaded", error);
  }
  ReportLog(engine, "[*] Loaded the registry hive of the profile " + described +
                        ", whose user is not signed in, to remove its Vellmora keys.");
  *hive_name = name;
  // Only this path creates an object, so the destructor unloads only a name this run loaded. On
  // the signed-in path *loaded stays untouched.
  loaded->reset(new SignedOutHive(engine, name, described));
  return true;
}

SignedOutHive::SignedOutHive(InstallerEngine& engine, std::wstring name, std::string profile)
    : engine_(engine), name_(std::move(name)), profile_(std::move(profile)) {}

SignedOutHive::~SignedOutHive() {
  const Win32Error error = platform::RegUnLoadKeyW(name_);
  if (error == platform::kErrorSuccess) return;
  ReportLog(engine_, "Warning: the registry hive of the profile " + profile_ +
                         " could not be unloaded" + WindowsErrorText(error) +
                         "; restart Windows before that user signs in.");
  // A hive that stays loaded is released only by a restart, so the engine is told one is required.
  engine_.MarkRestartRequired();
}

}  // namespace vellmora
