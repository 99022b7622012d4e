/*
 * Two probes over the install folder, the data folder and the product's registry key. Both read
 * their folders from engine.paths and answer false when those paths are not valid.
 * IsCurrentEngineInstalled demands this release exactly, checking in turn and stopping at the
 * first failure: registry values, the engine manifest, a set of program files, the data folder's
 * configuration, the executable's version resources, a populated QML cache under local_app_data
 * and the tag file. HasRegisteredInstallation is looser: the registry must name the expected
 * folders, and each folder needs only one of two accepted file names. Neither probe follows links,
 * because each entry is examined itself and reparse points are refused.
 */
#include <string>
#include <vector>

#include "base/build_info.h"
#include "base/file_helpers.h"
#include "base/install_log.h"
#include "base/installation_probes.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/product_registry_key.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "package/file_version.h"
#include "package/package_manifest.h"
#include "platform/files.h"

namespace vellmora {
namespace {

// The two cache file names that must exist as regular files in the QML cache folder;
// HasQmlCacheFiles also needs at least one more .qmlc file beside them.
constexpr const wchar_t* kQmlCacheFiles[] = {
    L"08523e4e67271599f5bb2e57c07b4108dc314c3d.qmlc",
    L"755080695C2EB9FE522A948F55FB7FB092A25767.qmlc",
};

// The entry itself, links not followed: a link to a file is not a regular file.
bool IsRegularFile(const Path& path) {
  platform::FileStatus status;
  return platform::GetFileStatus(path, &status) == platform::kErrorSuccess &&
         (status.attributes & (platform::kAttributeDirectory | platform::kAttributeReparsePoint)) == 0;
}

// A directory entry that is not itself a reparse point, so a junction or directory link pointing
// elsewhere does not count.
bool IsPlainDirectory(const Path& path) {
  platform::FileStatus status;
  return platform::GetFileStatus(path, &status) == platform::kErrorSuccess &&
         (status.attributes & platform::kAttributeDirectory) != 0 &&
         (status.attributes & platform::kAttributeReparsePoint) == 0;
}

// The errors that mean "there is nothing at this path".
bool MeansAbsent(platform::Win32Error error) {
  switch (error) {
    case platform::kErrorFileNotFound:
    case platform::kErrorPathNotFound:
    case 53:  // ERROR_BAD_NETPATH
    case 64:  // ERROR_NETNAME_DELETED
    case platform::kErrorInvalidName:
    case platform::kErrorDirectory:
      return true;
    default:
      return false;
  }
}

// The cache folder must be a real directory. A status that cannot be read for another reason
// than absence (access denied, a device error) is a file-system fault, not "not installed"; the
// probe runs at start-up and inside every finish, where nothing could handle an exception, so it
// says so in the log and answers false.
bool IsQmlCacheDirectory(const Path& directory) {
  platform::FileStatus status;
  platform::Win32Error error = platform::GetFileStatus(directory, &status);
  if (error != platform::kErrorSuccess) {
    if (!MeansAbsent(error)) {
      WriteDiagnostic("Installation probe: the QML cache folder " + ToUtf8(directory) +
                      " could not be read (Windows error " + std::to_string(error) +
                      "); the Engine counts as not installed.");
    }
    return false;
  }
  return (status.attributes & platform::kAttributeDirectory) != 0 &&
         (status.attributes & platform::kAttributeReparsePoint) == 0;
}

bool HasQmlCacheFiles(const Path& directory) {
  for (const wchar_t* name : kQmlCacheFiles) {
    if (!IsRegularFile(JoinPath(directory, name))) return false;
  }
  std::vector<platform::DirectoryEntry> entries;
  if (platform::ListDirectory(directory, &entries) != platform::kErrorSuccess) return false;
  // Counts plain, non-link entries whose names end in .qmlc in any letter case and are longer than
  // the suffix alone, so a file named only ".qmlc" is skipped. More than 2 means the two named
  // files plus at least one other; a listing that fails answers false.
  int cache_files = 0;
  for (const auto& entry : entries) {
    const std::wstring& name = entry.name;
    if ((entry.status.attributes &
         (platform::kAttributeDirectory | platform::kAttributeReparsePoint)) == 0 &&
        name.size() > 5 && EqualsIgnoringAsciiCase(name.substr(name.size() - 5), L".qmlc")) {
      ++cache_files;
    }
  }
  return cache_files > 2;
}

bool HasEngineTag(const Path& install_dir) {
  std::string tag;
  // tag.txt must start with "_ovm5"; the size test makes sure five characters are there to
  // compare.
  return ReadWholeFile(JoinPath(install_dir, L"tag.txt"), &tag) && tag.size() > 4 &&
         tag.compare(0, 5, "_ovm5") == 0;
}

// A registered folder as the probe accepts it: a drive path named "Vellmora" at the place this
// installer would use.
bool IsRegisteredFolder(const wchar_t* value_name, const Path& expected) {
  Path registered;
  if (!ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey, value_name, &registered)) {
    return false;
  }
  // Example: a registered "C:\Program Files\Vellmora\" loses its trailing separator, passes as a
  // drive path whose last component is Vellmora, and must then equal expected by PathKey; a UNC
  // path fails the drive test.
  registered = WithoutTrailingSeparators(registered);
  bool drive_path = registered.size() >= 3 &&
                    ((registered[0] >= L'A' && registered[0] <= L'Z') ||
                     (registered[0] >= L'a' && registered[0] <= L'z')) &&
                    registered[1] == L':' && (registered[2] == L'\\' || registered[2] == L'/');
  return drive_path && EqualsIgnoringCase(LastComponent(registered), L"Vellmora") &&
         PathKey(registered) == PathKey(expected);
}

bool HasEitherRegularFile(const Path& directory, const wchar_t* first, const wchar_t* second) {
  return IsRegularFile(JoinPath(directory, first)) || IsRegularFile(JoinPath(directory, second));
}

}  // namespace

bool IsCurrentEngineInstalled(const InstallerEngine& engine) {
  const InstallPaths& paths = engine.paths;
  if (!paths.IsValid()) return false;
  const Path install_dir = paths.InstallDir();
  const Path data_dir = paths.DataDir();
  // The QML cache sits under the per-user local application data folder, not under install_dir.
  const Path qml_cache =
      JoinPath(JoinPath(JoinPath(paths.local_app_data, L"DO-Rarari_ovm5"), L"cache"), L"qmlcache");

  std::wstring release;
  // A registry read that fails counts the same as a wrong value.
  if (!ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey, L"PackageReleaseVersion",
                          &release) ||
      release != WidenBytes(kPackageRelease)) {
    return false;
  }
  std::uint32_t com_identity_version = 0;
  if (!ReadRegistryDword(RegistryRoot::kLocalMachine, kProductKey, L"ComIdentityVersion",
                         &com_identity_version) ||
      com_identity_version != 4) {
    return false;
  }
  if (!ManifestMatches(JoinPath(data_dir, L"installed-engine-package-manifest.json"), "engine")) {
    return false;
  }
  if (!IsQmlCacheDirectory(qml_cache)) return false;
  for (const wchar_t* name : {L"Vellmora.exe", L"ProductLogo.ico", L"VLCore.dll", L"KolvVMM.dll",
                              L"libOpenglRender.dll", L"VLMServ.exe", L"KolvC.dll",
                              L"KolvProxyStub.dll"}) {
    if (!IsRegularFile(JoinPath(install_dir, name))) return false;
  }
  if (!IsRegularFile(JoinPath(data_dir, L"VellmoraOX.conf"))) return false;
  // Both the file and the product version of Vellmora.exe must equal the release, in addition to
  // the file being present above.
  if (!FileVersionMatches(JoinPath(install_dir, L"Vellmora.exe"))) return false;
  if (!HasQmlCacheFiles(qml_cache)) return false;
  return HasEngineTag(install_dir);
}

bool HasRegisteredInstallation(const InstallerEngine& engine) {
  const InstallPaths& paths = engine.paths;
  if (!paths.IsValid()) return false;
  const Path install_dir = paths.InstallDir();
  const Path data_dir = paths.DataDir();
  // Both registry values must name folders called Vellmora on a drive, at the paths engine.paths
  // gives now.
  if (!IsRegisteredFolder(L"InstallDir", install_dir) || !IsRegisteredFolder(L"DataDir", data_dir)) {
    return false;
  }
  // Either file name in each folder is enough, unlike the stricter current-release probe.
  return IsPlainDirectory(install_dir) && IsPlainDirectory(data_dir) &&
         HasEitherRegularFile(install_dir, L"Vellmora.exe", L"DO-Rarari.exe") &&
         HasEitherRegularFile(data_dir, L"VellmoraOX.conf", L"pellucador.conf");
}

}  // namespace vellmora
