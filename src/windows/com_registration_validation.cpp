/*
 * Checks that the private COM registration is complete and consistent. The binaries must exist as
 * regular files. Each class path row must read as expected in HKLM, in HKCU (or be absent there)
 * and in the merged HKEY_CLASSES_ROOT. Three key interfaces must point at the private proxy, and
 * the number of interfaces proxied by it must reach a minimum. Every failed check is logged by its
 * label, and VerifyComRegistration adds a live activation test.
 */
#include "windows/com_registration_validation.h"

#include <functional>

#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/progress_report.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "platform/files.h"
#include "windows/com_activation_test.h"
#include "windows/com_class_paths.h"

namespace vellmora {
namespace {

using TextMatch = std::function<bool(const std::wstring& stored, const std::wstring& expected)>;

bool SameText(const std::wstring& stored, const std::wstring& expected) {
  return EqualsIgnoringCase(stored, expected);
}

// A directory written with or without a trailing backslash is the same directory.
bool SamePath(const std::wstring& stored, const std::wstring& expected) {
  return PathKey(stored) == PathKey(expected);
}

bool ReadsAs(RegistryRoot root, const std::wstring& key, const wchar_t* value,
             const std::wstring& expected, const TextMatch& match) {
  std::wstring stored;
  return ReadRegistryString(root, key.c_str(), value, &stored) && match(stored, expected);
}

// Any failure to open the key, not only a missing key, counts as absent.
bool KeyAbsent(RegistryRoot root, const std::wstring& key) {
  platform::RegistryKey opened;
  return OpenRegistryKey(root, key, platform::kKeyQueryValue | ViewMaskOf(root),
                                 &opened) != platform::kErrorSuccess;
}

// The machine's value, the user's (absent or equal) and what the merged view shows.
bool RegistryRowHolds(const std::wstring& key, const wchar_t* value, const std::wstring& expected,
                      const TextMatch& match = SameText) {
  // HKLM and HKCU keep classes under SOFTWARE\Classes, while the merged HKEY_CLASSES_ROOT takes
  // the bare key.
  const std::wstring machine_key = kClassesKeyPrefix + key;
  const bool machine = ReadsAs(RegistryRoot::kLocalMachine, machine_key, value, expected, match);
  const bool user = KeyAbsent(RegistryRoot::kCurrentUser, machine_key) ||
                    ReadsAs(RegistryRoot::kCurrentUser, machine_key, value, expected, match);
  // The merged view is what COM activation reads, so it is checked as well.
  const bool merged = ReadsAs(RegistryRoot::kClassesRoot, key, value, expected, match);
  return machine && user && merged;
}

// A missing file, a directory or a reparse point all fail.
bool IsRegularFile(const Path& path) {
  platform::FileStatus status;
  return platform::GetFileStatus(path, &status) == platform::kErrorSuccess &&
         (status.attributes &
          (platform::kAttributeDirectory | platform::kAttributeReparsePoint)) == 0;
}

// Example: an IID "{X}" gives "Interface\{X}\ProxyStubClsid32".
std::wstring ProxyStubKeyOf(const wchar_t* iid) {
  return std::wstring(L"Interface\\") + iid + L"\\ProxyStubClsid32";
}

}  // namespace

// Lists the full keys under root's Interface whose proxy/stub class is the private one. It returns
// false only when opening, querying or enumerating fails for a reason other than a missing key.
bool ListInterfacesWithPrivateProxy(RegistryRoot root, std::uint32_t view,
                                    std::vector<std::wstring>* keys) {
  keys->clear();
  const std::wstring base =
      root == RegistryRoot::kClassesRoot ? L"Interface" : L"SOFTWARE\\Classes\\Interface";
  platform::RegistryKey interfaces;
  platform::Win32Error error = OpenRegistryKey(
      root, base, platform::kKeyQueryValue | platform::kKeyEnumerateSubKeys | view, &interfaces);
  // A missing Interface key is a success with an empty list, so a count check against a minimum
  // still fails.
  if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) return true;
  if (error != platform::kErrorSuccess) return false;
  std::uint32_t count = 0;
  std::uint32_t longest = 0;
  if (platform::RegQueryInfoKeyW(interfaces, &count, &longest) != platform::kErrorSuccess) {
    return false;
  }
  std::vector<std::wstring> names;
  for (std::uint32_t index = 0;; ++index) {
    std::wstring name;
    // The buffer is sized from the longest subkey name RegQueryInfoKeyW reported, plus two.
    error = platform::RegEnumKeyExW(interfaces, index, longest + 2, &name);
    if (error == platform::kErrorNoMoreItems) break;
    if (error != platform::kErrorSuccess) return false;
    names.push_back(std::move(name));
  }
  // All names are gathered and the key closed before each interface's ProxyStubClsid32 is read.
  interfaces.Close();
  for (const std::wstring& name : names) {
    const std::wstring key = base + L"\\" + name;
    // Only interfaces whose default ProxyStubClsid32 value equals the private proxy CLSID are
    // listed; other ones are skipped.
    if (RegistryStringEqualsInView(root, (key + L"\\ProxyStubClsid32").c_str(), nullptr,
                                   kPrivateProxyClsid, view)) {
      keys->push_back(key);
    }
  }
  return true;
}

bool ValidateComRegistration(InstallerEngine& engine, const Path& directory,
                             std::size_t minimum_interfaces) {
  const std::vector<ComClassPath> paths = ComClassPaths(directory);
  // The help directory row passes SamePath; every other row compares case-insensitively.
  auto row = [&](std::size_t index, const TextMatch& match = SameText) {
    return RegistryRowHolds(paths[index].key, paths[index].value, paths[index].data, match);
  };
  auto proxied = [](const wchar_t* iid) {
    return RegistryRowHolds(ProxyStubKeyOf(iid), nullptr, kPrivateProxyClsid);
  };
  // Counts in the 64-bit view; with kComProxyInterfaceCount as the minimum, fewer than 224 listed
  // interfaces fail.
  auto complete_interface_set = [&] {
    std::vector<std::wstring> keys;
    return ListInterfacesWithPrivateProxy(RegistryRoot::kClassesRoot, platform::kKeyWow64_64Key,
                                          &keys) &&
           keys.size() >= minimum_interfaces;
  };
  // Every check is evaluated when the array is built, so all failures are logged, not only the
  // first.
  const std::pair<const char*, bool> checks[] = {
      {"VLMServ.exe file", IsRegularFile(JoinPath(directory, kPrivateServerFile))},
      {"KolvC.dll file", IsRegularFile(JoinPath(directory, kClientLibraryFile))},
      {"KolvProxyStub.dll file", IsRegularFile(JoinPath(directory, kProxyLibraryFile))},
      {"VLMServ LocalServer32 path", row(kServerPathRow)},
      {"KolvC client path", row(kClientPathRow)},
      {"KolvC client threading model", row(kClientPathRow + 1)},
      {"KolvC session path", row(kSessionPathRow)},
      {"KolvC session threading model", row(kSessionPathRow + 1)},
      {"KolvProxyStub path", row(kProxyPathRow)},
      {"KolvProxyStub threading model", row(kProxyPathRow + 1)},
      {"VirtualBox type library path", row(kTypeLibPathRow)},
      {"VirtualBox type library help path", row(kTypeLibHelpDirRow, SamePath)},
      {"IVirtualBoxClient", proxied(kPrivateIVirtualBoxClient)},
      {"IVirtualBox", proxied(kPrivateIVirtualBox)},
      {"ISession", proxied(kPrivateISession)},
      {"complete VirtualBox proxy interface set", complete_interface_set()},
  };
  bool valid = true;
  for (const auto& [label, passed] : checks) {
    if (passed) continue;
    ReportLog(engine, std::string("COM validation failed: ") + label + ".");
    valid = false;
  }
  return valid;
}

bool VerifyComRegistration(InstallerEngine& engine) {
  // The activation test runs only after every registry and file check has passed.
  return ValidateComRegistration(engine, engine.paths.InstallDir(), kComProxyInterfaceCount) &&
         TestPrivateComActivation(engine);
}

}  // namespace vellmora
