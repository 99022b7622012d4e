/*
 * Builds the InstallPaths of a machine from environment variables, known folders and the registry,
 * and checks them before use. DetectInstallPaths fills the machine folders and places the product
 * roots on the drive of Program Files. It then fills the per-user folders, either of the running
 * user or, under LocalSystem, of the console user through that user's token.
 * AdoptRegisteredInstallation may then swap in the two roots of a registered installation. IsValid
 * and MachinePathsValid decide whether the result can be used.
 */
#include "base/install_paths.h"

#include "base/path_helpers.h"
#include "base/product_registry_key.h"
#include "base/registry_access.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "platform/accounts.h"
#include "platform/paths.h"
#include "platform/sessions.h"

namespace vellmora {
namespace {

constexpr const wchar_t* kProductFolder = L"Vellmora";

// Empty and relative paths both fail, so an unresolved known folder can never pass a validity
// check.
bool AbsoluteAndSet(const Path& path) { return !path.empty() && IsAbsolutePath(path); }

// The folder of the running user, or of the user whose token is given.
Path KnownFolder(platform::KnownFolder folder, const platform::UniqueHandle* token = nullptr) {
  Path path;
  const platform::Win32Error error =
      token ? platform::SHGetKnownFolderPathOfToken(folder, true, *token, &path)
            : platform::SHGetKnownFolderPath(folder, true, &path);
  // Any failure gives an empty path, which IsValid later rejects.
  if (error != platform::kErrorSuccess) return {};
  return path;
}

std::wstring SidText(const platform::Sid& sid) {
  std::wstring text;
  if (platform::ConvertSidToStringSidW(sid, &text) != platform::kErrorSuccess) return {};
  return text;
}

std::wstring RunningUserSid() {
  platform::Sid user;
  if (platform::GetTokenUser(&user) != platform::kErrorSuccess) return {};
  return SidText(user);
}

// The per-user folders and SID of the user the installation is for.
void DetectUserPaths(InstallPaths* paths) {
  paths->user_sid = RunningUserSid();
  // If GetTokenUser fails, the SID is empty, the comparison is false, and the run is treated as an
  // ordinary user's.
  paths->local_system = paths->user_sid == platform::kLocalSystemSid;
  platform::UniqueHandle token;
  if (paths->local_system) {
    paths->user_sid.clear();
    platform::Sid user;
    // Nobody at the console: no folders at all rather than the system profile's, which nobody
    // who starts the player would ever see.
    if (platform::QueryConsoleUserToken(&token) != platform::kErrorSuccess ||
        platform::GetTokenUserOf(token, &user) != platform::kErrorSuccess) {
      // Returning here leaves user_sid empty with local_system set, the state WithoutUser reports,
      // and all per-user folders empty.
      return;
    }
    paths->user_sid = SidText(user);
    if (paths->user_sid.empty()) return;
  }
  // The console user's token is passed only under LocalSystem; otherwise the running user's
  // folders are read.
  const platform::UniqueHandle* of = paths->local_system ? &token : nullptr;
  paths->local_app_data = KnownFolder(platform::KnownFolder::kLocalAppData, of);
  paths->user_profile = KnownFolder(platform::KnownFolder::kProfile, of);
  paths->desktop = KnownFolder(platform::KnownFolder::kDesktop, of);
  Path programs = KnownFolder(platform::KnownFolder::kPrograms, of);
  // An unusable Programs folder leaves start_menu_folder empty, which fails IsValid.
  if (AbsoluteAndSet(programs)) paths->start_menu_folder = JoinPath(programs, kProductFolder);
}

// Two product folders must never be one folder or hold one another: every step that replaces
// one of them would take the other with it.
bool DistinctAndNotNested(const Path& a, const Path& b) {
  // Both directions of nesting are checked. For example, D:\Vellmora and D:\ProgramData\Vellmora
  // pass, while D:\Vellmora and D:\Vellmora\Data fail.
  return PathKey(a) != PathKey(b) && !IsPathInside(a, b) && !IsPathInside(b, a);
}

}  // namespace

void InstallPaths::PlaceOnDrive(const Path& root) {
  install_base = root;
  data_base = root.empty() ? Path() : JoinPath(root, L"ProgramData");
}

Path InstallPaths::InstallDir() const { return JoinPath(install_base, kProductFolder); }

Path InstallPaths::DataDir() const { return JoinPath(data_base, kProductFolder); }

bool InstallPaths::MachinePathsValid() const {
  if (!AbsoluteAndSet(install_base) || !AbsoluteAndSet(data_base)) return false;
  if (!DistinctAndNotNested(InstallDir(), DataDir())) return false;
  return AbsoluteAndSet(program_files) && AbsoluteAndSet(program_data);
}

bool InstallPaths::IsValid() const {
  if (!MachinePathsValid()) return false;
  for (const Path* path : {&local_app_data, &user_profile, &desktop, &start_menu_folder}) {
    if (!AbsoluteAndSet(*path)) return false;
  }
  return true;
}

InstallPaths DetectInstallPaths() {
  InstallPaths paths;
  // ProgramW6432 comes first because in a 32-bit process ProgramFiles names the x86 folder.
  paths.program_files = ReadEnvironmentVariable(L"ProgramW6432");
  if (paths.program_files.empty()) paths.program_files = ReadEnvironmentVariable(L"ProgramFiles");
  paths.program_data = KnownFolder(platform::KnownFolder::kProgramData);
  // With no Program Files path the root is taken from an empty path, and an empty root leaves both
  // bases empty, which MachinePathsValid rejects.
  paths.PlaceOnDrive(RootOf(paths.program_files));
  DetectUserPaths(&paths);
  return paths;
}

bool AdoptRegisteredInstallation(InstallPaths* paths) {
  Path install_dir;
  Path data_dir;
  if (!ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey, L"InstallDir", &install_dir) ||
      !ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey, L"DataDir", &data_dir)) {
    return false;
  }
  install_dir = WithoutTrailingSeparators(install_dir);
  data_dir = WithoutTrailingSeparators(data_dir);
  if (!IsAbsolutePath(install_dir) || !IsAbsolutePath(data_dir) ||
      !EqualsIgnoringCase(LastComponent(install_dir), kProductFolder) ||
      !EqualsIgnoringCase(LastComponent(data_dir), kProductFolder) ||
      !DistinctAndNotNested(install_dir, data_dir)) {
    return false;
  }
  // Only the two bases change, and only after every check passed; on false the caller's paths are
  // untouched.
  paths->install_base = ParentPath(install_dir);
  paths->data_base = ParentPath(data_dir);
  return true;
}

}  // namespace vellmora
