/*
 * RegisterPie64Instance works out every path from the engine's data directory through FilesOf,
 * then holds the user-writable folders open before it reads or writes any file there, and keeps
 * them held until it returns. It settles the machine UUID first and edits the definitions in two
 * passes: identity, then the measured cores, memory and a new MAC address. It then updates the
 * host configuration, the machine registries and the instance list in that order, and the first
 * failure stops it with one logged line. IsPie64InstanceComplete and IsPie64Registered only read.
 * The first checks the registry release, the instance manifest and the disk and definition files.
 * The second adds one substring check for each record a registration writes.
 */
#include "instance/instance_registration.h"

#include <string>
#include <vector>

#include "base/build_info.h"
#include "base/file_helpers.h"
#include "base/held_directories.h"
#include "base/held_folder_entries.h"
#include "base/installation_probes.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/plain_entries.h"
#include "base/product_registry_key.h"
#include "base/progress_report.h"
#include "base/registry_access.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "instance/disk_image_checks.h"
#include "instance/guid_digits.h"
#include "instance/instance_host_config.h"
#include "instance/instance_metadata.h"
#include "instance/machine_registry.h"
#include "instance/machine_resources.h"
#include "instance/vm_definition.h"
#include "package/package_manifest.h"
#include "platform/files.h"

namespace vellmora {
namespace {

// Fail puts this prefix in front of every detail, so each registration failure is logged as one
// line that starts with it.
constexpr const char* kErrorPrefix = "Pie64 registration error: ";

// The definitions a registration fills, in this order, each only when it is there.
const wchar_t* const kDefinitionNames[] = {L"Pie64.kolv", L"Pie64.kolv-prev", L"Android.kolv.in"};
// The definitions that must keep both disks when the instance has a writable root disk.
const wchar_t* const kCheckedDefinitionNames[] = {L"Pie64.kolv", L"Pie64.kolv-prev",
                                                  L"Android.kolv.in", L"Pie64.kolv.template"};

// Holds the paths that one registration or probe needs. In machine_registries the current file
// comes before its -prev copy, and RegisteredUuid searches them in that order.
struct InstanceFiles {
  platform::Path data_dir;
  platform::Path instance_dir;
  platform::Path definition;  // Pie64.kolv, whose path names the machine in the registry
  platform::Path host_config;
  platform::Path machine_registries[2];
  platform::Path instance_list;
};

// Only joins paths: nothing is opened or checked here, so a path may name a missing file, a link
// or a folder, and each caller tests it where it uses it.
InstanceFiles FilesOf(const InstallerEngine& engine) {
  InstanceFiles files;
  files.data_dir = engine.paths.DataDir();
  files.instance_dir = JoinPath(files.data_dir, L"Engine\\Pie64");
  files.definition = JoinPath(files.instance_dir, L"Pie64.kolv");
  files.host_config = JoinPath(files.data_dir, L"VellmoraOX.conf");
  const platform::Path manager = JoinPath(files.data_dir, L"Engine\\Manager");
  files.machine_registries[0] = JoinPath(manager, L"KolvGlobal.xml");
  files.machine_registries[1] = JoinPath(manager, L"KolvGlobal.xml-prev");
  files.instance_list = JoinPath(files.data_dir, L"Engine\\UserData\\VlmMetaData.json");
  return files;
}

// Returns false so that a caller can log and stop the registration in one statement, as in return
// Fail(...).
bool Fail(InstallerEngine& engine, const std::string& detail) {
  ReportLog(engine, kErrorPrefix + detail);
  return false;
}

// The UUID the machine registry already gives the definition, from the first file that has one.
std::string RegisteredUuid(const InstanceFiles& files) {
  // Registry entries are matched against the definition's full path in UTF-8. A registry that
  // cannot be read is skipped, and an empty result means that no readable registry names this
  // definition.
  const std::string source = ToUtf8(files.definition);
  for (const platform::Path& registry : files.machine_registries) {
    std::string text;
    if (!ReadWholeFile(registry, &text)) continue;
    std::string uuid = RegisteredMachineUuid(text, source);
    if (!uuid.empty()) return uuid;
  }
  return {};
}

// The Pie64 machine UUID of the side-by-side edition, which this installation must never share.
std::string SideBySideEditionUuid(const InstallerEngine& engine) {
  platform::Path data_dir;
  // The other edition's data directory comes from its registry value when there is one, and
  // otherwise from its default folder under data_base. If its definition is missing or unreadable,
  // the UUID is empty, and the caller then sees no conflict.
  if (!ReadRegistryString(RegistryRoot::kLocalMachine, L"SOFTWARE\\Pellucador_kta5", L"DataDir",
                          &data_dir)) {
    data_dir = JoinPath(engine.paths.data_base, L"Pellucador_kta5");
  }
  std::string text;
  if (!ReadWholeFile(JoinPath(data_dir, L"Engine\\Pie64\\Pie64.kolv"), &text)) return {};
  return ExtractMachineUuid(text);
}

// The held folders users may write, whose files are replaced only through these handles.
struct WritableFolders {
  // These are borrowed from the handles that HoldWritableFolders keeps in the held vector. They
  // are valid only while that vector lives, which is the whole of RegisterPie64Instance.
  platform::RawHandle user_data = platform::kNoHandle;
  platform::RawHandle instance = platform::kNoHandle;
};

// Rewrites each present definition with edit; false after the failure line.
template <typename Edit>
bool EditDefinitions(InstallerEngine& engine, const InstanceFiles& files,
                     const WritableFolders& folders, Edit edit) {
  for (const wchar_t* name : kDefinitionNames) {
    const platform::Path path = JoinPath(files.instance_dir, name);
    // A definition that is missing or not a plain file is skipped without a message, so a
    // registration succeeds even when only Pie64.kolv is present.
    if (!IsPlainFile(path)) continue;
    std::string text;
    if (!ReadPlainFile(path, &text)) return Fail(engine, "could not read " + ToUtf8(path) + ".");
    edit(&text);
    // The text is read by path but saved by name through the held instance-folder handle. If the
    // second definition fails, the first one stays rewritten.
    if (!ReplaceFileInFolder(folders.instance, name, text)) {
      return Fail(engine, "could not save " + ToUtf8(path) + ".");
    }
  }
  return true;
}

// A new GUID's hexadecimal digits without hyphens, the first 16: the guest's Android id.
std::string NewAndroidId() { return NewGuidDigits().substr(0, 16); }

// The host config has to exist already: a file that is missing or unreadable fails the
// registration. It is saved by path with an atomic replace, not through a held folder handle.
bool RecordInHostConfig(InstallerEngine& engine, const InstanceFiles& files,
                        const MachineResources& resources, bool reset) {
  InstanceHostValues values;
  values.adb_port = engine.adb_port;
  values.cpu_cores = resources.cpu_cores;
  values.memory_mib = resources.memory_mib;
  values.physical_memory_mib = resources.physical_memory_mib;
  values.screen_width = resources.screen_width;
  values.screen_height = resources.screen_height;
  // Both ids are drawn anew on every call, a repair included. RecordInstanceInHostConfig decides
  // from reset whether they reach the file.
  values.android_id = NewAndroidId();
  values.advertising_id = ToUtf8(NewGuidString(false));
  const std::string path = ToUtf8(files.host_config);
  std::string text;
  if (!ReadWholeFile(files.host_config, &text)) return Fail(engine, "could not open " + path + ".");
  std::string detail;
  if (!RecordInstanceInHostConfig(&text, values, reset, &detail)) return Fail(engine, detail);
  if (!ReplaceFileAtomically(files.host_config, text)) {
    return Fail(engine, "could not save " + path + ".");
  }
  return true;
}

// A registry file that is missing, or whose path is a folder or reparse point, is skipped and not
// created. Any other status error, read error or refused entry stops the loop, and the first file
// may already have been saved by then.
bool EnterInMachineRegistries(InstallerEngine& engine, const InstanceFiles& files,
                              const std::string& uuid) {
  const std::string source = ToUtf8(files.definition);
  for (const platform::Path& registry : files.machine_registries) {
    const std::string path = ToUtf8(registry);
    platform::FileStatus status;
    const platform::Win32Error error = platform::GetFileStatus(registry, &status);
    if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) continue;
    if (error != platform::kErrorSuccess) return Fail(engine, "could not read " + path + ".");
    if ((status.attributes &
         (platform::kAttributeDirectory | platform::kAttributeReparsePoint)) != 0) {
      continue;
    }
    std::string text;
    if (!ReadWholeFile(registry, &text)) return Fail(engine, "could not read " + path + ".");
    std::string detail;
    if (!EnterMachine(&text, uuid, source, path, &detail)) return Fail(engine, detail);
    if (!ReplaceFileAtomically(registry, text)) return Fail(engine, "could not save " + path + ".");
  }
  return true;
}

bool ListInstance(InstallerEngine& engine, const InstanceFiles& files,
                  const WritableFolders& folders) {
  const std::string path = ToUtf8(files.instance_list);
  std::string text;
  if (!ReadPlainFile(files.instance_list, &text)) {
    return Fail(engine, "could not read " + path + ".");
  }
  // kAlreadyListed returns before anything is written, so a repeated registration leaves the list
  // file untouched. Only kAdded leads to a save, which goes through the held UserData handle.
  switch (AddPie64ToInstanceList(&text)) {
    case MetadataEdit::kAlreadyListed:
      return true;
    case MetadataEdit::kNoArray:
      return Fail(engine, "the Organization array was not found in " + path + ".");
    case MetadataEdit::kAdded:
      break;
  }
  if (!ReplaceFileInFolder(folders.user_data, L"VlmMetaData.json", text)) {
    return Fail(engine, "could not save " + path + ".");
  }
  return true;
}

// Engine\UserData and Engine\Pie64 are folders ordinary users can write: they are held, with
// the folders above them, for the whole registration, so that a junction put in their place can
// neither be passed through nor swapped in while the registration reads files there; what it
// writes there goes through their handles.
bool HoldWritableFolders(InstallerEngine& engine, const InstanceFiles& files,
                         std::vector<platform::UniqueHandle>* held, WritableFolders* folders) {
  // Both chains append to the same held vector, and both must succeed. The failure line names the
  // path that HoldRealDirectoryChain reported in refused.
  platform::Path refused;
  if (!HoldRealDirectoryChain(files.data_dir, {L"Engine", L"UserData"}, false, held, &refused) ||
      !HoldRealDirectoryChain(files.instance_dir, {}, false, held, &refused)) {
    return Fail(engine, ToUtf8(refused) +
                            " is not a folder of its own (a link, or missing); nothing was "
                            "written through it.");
  }
  // Each chain ends with its deepest folder: UserData, then the instance folder.
  folders->user_data = (*held)[held->size() - 2].Get();
  folders->instance = held->back().Get();
  return true;
}

// A missing or unreadable file counts as not containing the fragment. The fragment may match
// anywhere in the text.
bool ReadableContains(const platform::Path& path, const std::string& fragment) {
  std::string text;
  return ReadWholeFile(path, &text) && text.find(fragment) != std::string::npos;
}

// Fails for a file that is missing, unreadable or zero bytes long. Attributes are not looked at.
bool HasSize(const platform::Path& path) {
  platform::FileStatus status;
  return platform::GetFileStatus(path, &status) == platform::kErrorSuccess && status.size > 0;
}

}  // namespace

bool RegisterPie64Instance(InstallerEngine& engine, bool reset, const RegistrationSteps& steps) {
  const InstanceFiles files = FilesOf(engine);
  std::vector<platform::UniqueHandle> held;
  WritableFolders folders;
  // The folders are held before configure_backend runs and stay held until this function returns,
  // so every later step works with them pinned.
  if (!HoldWritableFolders(engine, files, &held, &folders)) return false;
  if (!steps.configure_backend(engine, files.data_dir)) {
    return Fail(engine, "virtualization mode could not be configured.");
  }
  VmDefinitionValues values;
  values.machine_uuid = RegisteredUuid(files);
  const std::string side_by_side = SideBySideEditionUuid(engine);
  // The registered UUID is reused. A new one is made when none is registered, or when it matches
  // the other edition's UUID ignoring case: "ABCD…" against "abcd…" counts as a match and forces a
  // new UUID. A missing side-by-side UUID never forces one.
  if (values.machine_uuid.empty() ||
      (!side_by_side.empty() && EqualsIgnoringCase(side_by_side, values.machine_uuid))) {
    values.machine_uuid = ToUtf8(NewGuidString(true));
    if (values.machine_uuid.empty()) {
      return Fail(engine, "a virtual-machine UUID could not be generated.");
    }
  }
  values.install_dir = ToUtf8(engine.paths.InstallDir());
  values.vdes_service_dll = ToUtf8(JoinPath(engine.paths.InstallDir(), L"RV-Vdes-Service.dll"));
  // This first pass runs while cpu_cores, memory_mib and mac_address in values still hold their
  // defaults. They are filled in only for the second pass, with ApplyMachineTokens.
  if (!EditDefinitions(engine, files, folders,
                       [&](std::string* text) { ApplyMachineIdentity(text, values); })) {
    return false;
  }
  // The resources are measured once, and the same values feed both the definitions and the host
  // config, so all of them record the same cores and memory.
  const MachineResources resources = MeasureMachineResources();
  values.cpu_cores = resources.cpu_cores;
  values.memory_mib = resources.memory_mib;
  // A new MAC is generated on every registration. An empty string means generation failed.
  values.mac_address = NewMacAddress();
  if (values.mac_address.empty()) {
    return Fail(engine, "a virtual-machine MAC address could not be generated.");
  }
  if (!EditDefinitions(engine, files, folders,
                       [&](std::string* text) { ApplyMachineTokens(text, values); })) {
    return false;
  }
  // The calls short-circuit in order: after a failure, the earlier files stay written and the
  // later ones are left as they were. Each helper logs its own line.
  if (!RecordInHostConfig(engine, files, resources, reset) ||
      !EnterInMachineRegistries(engine, files, values.machine_uuid) ||
      !ListInstance(engine, files, folders)) {
    return false;
  }
  if (!steps.install_boot_promotion(engine)) {
    return Fail(engine, "the Pie64 instance resources could not be installed.");
  }
  ReportLog(engine, "Pie64 registered with this computer's GUID, CPU, RAM, and resolution.");
  return true;
}

bool IsPie64InstanceComplete(const InstallerEngine& engine) {
  if (!engine.paths.IsValid()) return false;
  std::wstring release;
  // The registered release has to equal this build's kPackageRelease exactly. An instance from
  // another release is therefore incomplete even when all of its files are present.
  if (!ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey, L"PackageReleaseVersion",
                          &release) ||
      release != WidenBytes(kPackageRelease)) {
    return false;
  }
  const InstanceFiles files = FilesOf(engine);
  const platform::Path& p = files.instance_dir;
  const platform::Path manifest = JoinPath(p, L"installed-instance-package-manifest.json");
  if (!ManifestMatches(manifest, "instance")) return false;
  // Each of these must be a plain file. Afterwards only Root.vhd and Data.vhdx are checked for a
  // non-zero size.
  for (const wchar_t* name : {L"Root.vhd", L"Data.vhdx", L"Data_orig.vhdx", L"fastboot.vdi",
                              L"Android.kolv.in", L"Pie64.kolv.template", L"Pie64.kolv"}) {
    if (!IsPlainFile(JoinPath(p, name))) return false;
  }
  const platform::Path root_disk = JoinPath(p, L"Root.vhd");
  if (!HasSize(root_disk)) return false;
  // Only when the manifest declares a root disk must Root.vhd be writable and each checked
  // definition, the template included, pass CheckVmDiskEntries.
  if (InstanceManifestHasRootDisk(manifest)) {
    if ((platform::GetFileAttributesW(root_disk) & platform::kAttributeReadOnly) != 0) {
      return false;
    }
    for (const wchar_t* name : kCheckedDefinitionNames) {
      if (!CheckVmDiskEntries(JoinPath(p, name))) return false;
    }
  }
  return HasSize(JoinPath(p, L"Data.vhdx"));
}

// Completeness is checked first, then one substring per record a registration writes. Of the
// machine registries, only the first file is searched, not its -prev copy.
bool IsPie64Registered(const InstallerEngine& engine) {
  if (!engine.paths.IsValid() || !IsPie64InstanceComplete(engine)) return false;
  const InstanceFiles files = FilesOf(engine);
  return ReadableContains(files.host_config, "klv.instance.Pie64.") &&
         ReadableContains(files.machine_registries[0],
                          MachineSourceAttribute(ToUtf8(files.definition))) &&
         ReadableContains(files.instance_list, kPie64InstanceMarker);
}

}  // namespace vellmora
