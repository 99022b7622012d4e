/*
 * RemovePrivateComRegistration drops the marker, gathers the machine's interface keys that name
 * the private proxy, and runs RemoveFromRoot for each view of HKLM and HKCU. RemoveFromRoot first
 * reads which class path values still equal this install directory's ComClassPaths data. That
 * ownership decides what may go: interfaces only with the proxy, AppIDs only with the server, and
 * each ProgID only with its class. Results are combined as step && removed, so every step runs
 * even after one has failed.
 */
#include "windows/private_com_removal.h"

#include <algorithm>

#include "base/installer_engine.h"
#include "base/product_registry_key.h"
#include "base/progress_report.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "windows/com_class_paths.h"
#include "windows/com_registration_validation.h"

namespace vellmora {
namespace {

constexpr std::uint32_t kViews[] = {platform::kKeyWow64_64Key, platform::kKeyWow64_32Key};
constexpr RegistryRoot kRoots[] = {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser};

// A tree that is already gone counts as deleted, so a repeated or partly finished removal still
// succeeds.
bool TreeDeleted(platform::Win32Error result) {
  return result == platform::kErrorSuccess || result == platform::kErrorFileNotFound;
}

// Opens key for reading: kErrorSuccess, or why not.
platform::Win32Error OpenForRead(RegistryRoot root, const std::wstring& key, std::uint32_t view) {
  platform::RegistryKey opened;
  return OpenRegistryKey(root, key, platform::kKeyQueryValue | view, &opened);
}

bool IsMissing(platform::Win32Error error) {
  return error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
}

std::wstring Classes(const std::wstring& key) { return kClassesKeyPrefix + key; }

struct PrivateProgId {
  const wchar_t* name;
  const wchar_t* clsid;
};
constexpr PrivateProgId kPrivateProgIds[] = {
    {L"VellmoraVM.VellmoraVM", kPrivateServerClsid},
    {L"VellmoraVM.VellmoraVM.1", kPrivateServerClsid},
    {L"VellmoraVM.VellmoraVMClient", kPrivateClientClsid},
    {L"VellmoraVM.VellmoraVMClient.1", kPrivateClientClsid},
    {L"VellmoraVM.Session", kPrivateSessionClsid},
    {L"VellmoraVM.Session.1", kPrivateSessionClsid},
};

// Which private classes this root holds for this install directory.
struct Ownership {
  bool server = false;
  bool client = false;
  bool session = false;
  bool proxy = false;

  // Any CLSID other than the server's or client's gets the session answer; only the three ProgID
  // classes are passed in.
  bool OfClass(const std::wstring& clsid) const {
    if (clsid == kPrivateServerClsid) return server;
    if (clsid == kPrivateClientClsid) return client;
    return session;
  }
};

bool RemoveFromRoot(RegistryRoot root, std::uint32_t view, const Path& install_dir,
                    const std::vector<std::wstring>& interface_keys) {
  const std::vector<ComClassPath> paths = ComClassPaths(install_dir);
  // A row is owned when the default value at its class path key equals the data this install
  // directory would have written there.
  auto holds = [&](std::size_t row) {
    return RegistryStringEqualsInView(root, Classes(paths[row].key).c_str(), nullptr,
                                      paths[row].data, view);
  };
  const Ownership owned{holds(kServerPathRow), holds(kClientPathRow), holds(kSessionPathRow),
                        holds(kProxyPathRow)};
  bool removed = true;

  std::vector<std::wstring> listed;
  // The listing is taken before any deletion. When the proxy is not owned, an existing interface
  // or a failed listing marks the root as not fully removed.
  const bool listing = ListInterfacesWithPrivateProxy(root, view, &listed);
  if (owned.proxy) {
    removed = DeleteInterfacesWithPrivateProxy(root, view) && removed;
    // Keys may come with or without the classes prefix, which is added when missing (checked
    // ignoring ASCII case). Each key goes only while its ProxyStubClsid32 still names the private
    // proxy.
    for (std::wstring key : interface_keys) {
      if (!StartsWithIgnoringAsciiCase(key, kClassesKeyPrefix)) key = Classes(key);
      if (RegistryStringEqualsInView(root, (key + L"\\ProxyStubClsid32").c_str(), nullptr,
                                     kPrivateProxyClsid, view)) {
        removed = TreeDeleted(DeleteRegistryTreeInView(root, key, view)) && removed;
      }
    }
  } else if (!listing || !listed.empty()) {
    removed = false;
  }

  const std::wstring app_id_key = Classes(std::wstring(L"AppID\\") + kPrivateAppId);
  const std::wstring server_app_id_key = Classes(std::wstring(L"AppID\\") + kPrivateServerFile);
  if (owned.server) {
    // The AppID key goes first, while the server file's AppID key still holds the proof value. The
    // proof key is deleted after it, so a stop in between leaves something that can still be
    // proven.
    bool app_ids = DeleteKeyIfValueEquals(root, app_id_key, server_app_id_key, L"AppID",
                                          kPrivateAppId, view);
    if (app_ids) {
      app_ids = DeleteKeyIfValueEquals(root, server_app_id_key, server_app_id_key, L"AppID",
                                       kPrivateAppId, view);
    }
    removed = app_ids && removed;
  } else if (!IsMissing(OpenForRead(root, app_id_key, view)) ||
             !IsMissing(OpenForRead(root, server_app_id_key, view))) {
    removed = false;
  }

  for (const PrivateProgId& prog_id : kPrivateProgIds) {
    const std::wstring key = Classes(prog_id.name);
    if (owned.OfClass(prog_id.clsid)) {
      removed = DeleteProgIdIfClsidEquals(root, key, prog_id.clsid, view) && removed;
    } else if (!IsMissing(OpenForRead(root, key, view))) {
      removed = false;
    }
  }

  // Each class key goes only with the value that proves it ours; the type library by its path.
  // They go last: they are the proof that the AppIDs and ProgIDs above are ours, and a process
  // stopped after them would leave those to an uninstall that can no longer prove them.
  const std::pair<std::size_t, std::wstring> class_keys[] = {
      {kServerPathRow, std::wstring(L"CLSID\\") + kPrivateServerClsid},
      {kClientPathRow, std::wstring(L"CLSID\\") + kPrivateClientClsid},
      {kSessionPathRow, std::wstring(L"CLSID\\") + kPrivateSessionClsid},
      {kProxyPathRow, std::wstring(L"CLSID\\") + kPrivateProxyClsid},
      {kTypeLibPathRow, std::wstring(L"TypeLib\\") + kPrivateTypeLib},
  };
  for (const auto& [row, key] : class_keys) {
    // The class or type library key is deleted only while its path row key holds the expected
    // data. For example, the server's CLSID key goes only while its server path equals
    // paths[kServerPathRow].data.
    removed = DeleteKeyIfValueEquals(root, Classes(key), Classes(paths[row].key), nullptr,
                                     paths[row].data, view) &&
              removed;
  }
  return removed;
}

}  // namespace

bool DeleteKeyIfValueEquals(RegistryRoot root, const std::wstring& key_to_delete,
                            const std::wstring& value_key, const wchar_t* value_name,
                            const std::wstring& expected, std::uint32_t view) {
  // An absent key is already removed. A present one whose proof value is missing or differs stays,
  // and the result is false.
  if (IsMissing(OpenForRead(root, key_to_delete, view))) return true;
  return RegistryStringEqualsInView(root, value_key.c_str(), value_name, expected, view) &&
         TreeDeleted(DeleteRegistryTreeInView(root, key_to_delete, view));
}

bool DeleteProgIdIfClsidEquals(RegistryRoot root, const std::wstring& prog_id_key,
                               const std::wstring& class_guid, std::uint32_t view) {
  const platform::Win32Error opened = OpenForRead(root, prog_id_key, view);
  if (IsMissing(opened)) return true;
  if (opened != platform::kErrorSuccess) return false;
  std::wstring named;
  if (!ReadRegistryStringInView(root, (prog_id_key + L"\\CLSID").c_str(), nullptr, &named, view)) {
    return false;
  }
  // A ProgID naming a different class belongs to someone else: it stays and counts as done.
  if (!EqualsIgnoringCase(named, class_guid)) return true;
  return TreeDeleted(DeleteRegistryTreeInView(root, prog_id_key, view));
}

bool DeleteInterfacesWithPrivateProxy(RegistryRoot root, std::uint32_t view) {
  std::vector<std::wstring> keys;
  if (!ListInterfacesWithPrivateProxy(root, view, &keys)) return false;
  bool deleted = true;
  for (const std::wstring& key : keys) {
    deleted = TreeDeleted(DeleteRegistryTreeInView(root, key, view)) && deleted;
  }
  return deleted;
}

bool RemovePrivateComRegistration(InstallerEngine& engine,
                                  std::vector<std::wstring>* interface_keys) {
  // The marker goes first. A failure to delete it is remembered but does not stop the key removal.
  bool removed =
      DeleteRegistryValue(RegistryRoot::kLocalMachine, kProductKey, kComIdentityVersionValue);
  for (std::uint32_t view : kViews) {
    std::vector<std::wstring> listed;
    // A failed listing returns false at once, after the marker's deletion but before any key is
    // touched.
    if (!ListInterfacesWithPrivateProxy(RegistryRoot::kLocalMachine, view, &listed)) return false;
    for (const std::wstring& key : listed) {
      // Names are merged ignoring case, so each interface key is tried once per root; the
      // machine's list is applied to HKCU as well.
      if (std::none_of(interface_keys->begin(), interface_keys->end(),
                       [&](const std::wstring& known) { return EqualsIgnoringCase(known, key); })) {
        interface_keys->push_back(key);
      }
    }
  }
  for (std::uint32_t view : kViews) {
    for (RegistryRoot root : kRoots) {
      removed = RemoveFromRoot(root, view, engine.paths.InstallDir(), *interface_keys) &&
                removed;
    }
  }
  if (!removed) {
    ReportLog(engine,
              "COM cleanup warning: a private key was not removed because its owner could not be "
              "confirmed.");
  }
  return removed;
}

}  // namespace vellmora
