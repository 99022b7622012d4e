#include "platform/security.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "platform/files.h"
#include "platform/sim/access_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/handle_table.h"
#include "platform/sim/machine.h"
#include "platform/sim/text.h"

namespace platform {
namespace {

std::shared_ptr<sim::internal::FileObject> FileOf(RawHandle handle) {
  auto object = sim::internal::FindHandle(handle);
  auto* file = std::get_if<std::shared_ptr<sim::internal::FileObject>>(&object);
  return file && !(*file)->pipe ? *file : nullptr;
}

// The privileges this process enabled, on the machine of that epoch.
struct EnabledPrivileges {
  std::mutex lock;
  std::uint64_t epoch = 0;
  std::set<std::wstring> names;  // folded
};

EnabledPrivileges& Enabled() {
  static EnabledPrivileges* enabled = new EnabledPrivileges;
  return *enabled;
}

// Privileges that reach past access checks, which Windows gives only to administrators.
bool AdministratorsOnly(const std::wstring& privilege_name) {
  for (const wchar_t* name : {L"SeBackupPrivilege", L"SeRestorePrivilege",
                              L"SeTakeOwnershipPrivilege", L"SeDebugPrivilege"}) {
    if (sim::internal::EqualsIgnoringCase(privilege_name, name)) return true;
  }
  return false;
}

}  // namespace

Win32Error GetTokenElevation(bool* elevated) {
  *elevated = sim::internal::Config()->elevated;
  return kErrorSuccess;
}

Win32Error GetParentProcessElevation(bool* elevated) {
  const char* handed_down = std::getenv("VELLMORA_SIM_PARENT_ELEVATED");
  *elevated = handed_down ? std::strcmp(handed_down, "yes") == 0
                          : sim::internal::Config()->terminal_elevated;
  return kErrorSuccess;
}

Win32Error CreateDirectoryWithSecurityW(const Path& path, const std::wstring& sddl) {
  sim::internal::StoredAccessList list;
  bool has_owner = false;
  bool has_dacl = false;
  if (!sim::internal::ParseSddl(sddl, &list, &has_owner, &has_dacl)) {
    return kErrorInvalidParameter;
  }
  if (!has_owner) list.owner_sid = sim::internal::CreatorOwnerSid();
  // A token that is not elevated holds the Administrators group for denial only, so the user is
  // the one owner it may give what it creates.
  if (!sim::internal::Config()->elevated && list.owner_sid != sim::internal::UserSid()) {
    return kErrorInvalidOwner;
  }
  Win32Error error = CreateDirectoryW(path);
  if (error != kErrorSuccess) return error;
  return sim::internal::StoreAccessList(path, list);
}

Win32Error GetOwnerSid(RawHandle object, std::wstring* owner_sid) {
  std::shared_ptr<sim::internal::FileObject> file = FileOf(object);
  if (!file) return kErrorInvalidHandle;
  std::optional<sim::internal::StoredAccessList> recorded =
      sim::internal::RecordedAccessList(file->identity);
  if (recorded) {
    *owner_sid = recorded->owner_sid;
    return kErrorSuccess;
  }
  sim::internal::StoredAccessList list;
  Win32Error error =
      sim::internal::ExplicitAccessList(sim::internal::PresentWindowsName(*file), &list);
  if (error == kErrorSuccess) *owner_sid = list.owner_sid;
  return error;
}

Win32Error GetSecuritySddl(RawHandle object, std::wstring* sddl) {
  std::shared_ptr<sim::internal::FileObject> file = FileOf(object);
  if (!file) return kErrorInvalidHandle;
  sim::AccessList list;
  Win32Error error =
      sim::internal::EffectiveAccessListOf(sim::internal::PresentWindowsName(*file), &list);
  if (error == kErrorSuccess) *sddl = sim::internal::FormatSddl(list);
  return error;
}

namespace {

// The machine's model derives every inherited entry from the parent as it reads the list, so
// both ways of setting keep only the explicit entries and the protection of what they are given.
Win32Error SetExplicitSecurity(RawHandle object, const std::wstring& sddl) {
  std::shared_ptr<sim::internal::FileObject> file = FileOf(object);
  if (!file) return kErrorInvalidHandle;
  sim::internal::StoredAccessList wanted;
  bool has_owner = false;
  bool has_dacl = false;
  if (!sim::internal::ParseSddl(sddl, &wanted, &has_owner, &has_dacl)) {
    return kErrorInvalidParameter;
  }
  sim::internal::StoredAccessList list;
  std::optional<sim::internal::StoredAccessList> recorded =
      sim::internal::RecordedAccessList(file->identity);
  if (recorded) {
    list = *recorded;
  } else {
    Win32Error error =
        sim::internal::ExplicitAccessList(sim::internal::PresentWindowsName(*file), &list);
    if (error != kErrorSuccess) return error;
  }
  if (has_owner) list.owner_sid = wanted.owner_sid;
  if (has_dacl) {
    list.protected_dacl = wanted.protected_dacl;
    list.entries.clear();
    for (const sim::AccessEntry& entry : wanted.entries) {
      if (!(entry.flags & sim::internal::kInheritedAce)) list.entries.push_back(entry);
    }
  }
  sim::internal::RecordAccessList(file->identity, list, sim::internal::PresentWindowsName(*file));
  return kErrorSuccess;
}

}  // namespace

Win32Error SetSecuritySddl(RawHandle object, const std::wstring& sddl) {
  return SetExplicitSecurity(object, sddl);
}

// The set_security fault (pattern: the entry's present name) stands for a list Windows refuses
// to set on that entry.
Win32Error SetEntrySecuritySddl(RawHandle object, const std::wstring& sddl) {
  std::shared_ptr<sim::internal::FileObject> file = FileOf(object);
  if (file) {
    Win32Error error = sim::internal::InjectedFault(
        "set_security", [&] { return sim::internal::PresentWindowsName(*file); });
    if (error != kErrorSuccess) return error;
  }
  return SetExplicitSecurity(object, sddl);
}

// The simulated token holds every privilege a process of an administrator holds, each disabled
// until EnableTokenPrivilege; a standard user's token lacks those that pass by access checks. The
// adjust_privileges fault stands for a token that lacks one.
Win32Error EnableTokenPrivilege(const std::wstring& privilege_name) {
  // LookupPrivilegeValueW knows only the "Se...Privilege" names.
  if (privilege_name.size() <= 11 || privilege_name.compare(0, 2, L"Se") != 0 ||
      privilege_name.compare(privilege_name.size() - 9, 9, L"Privilege") != 0) {
    return kErrorNoSuchPrivilege;
  }
  const bool elevated = sim::internal::Config()->elevated;
  if (Win32Error fault = sim::internal::InjectedFault("adjust_privileges", privilege_name)) {
    return fault;
  }
  if (!elevated && AdministratorsOnly(privilege_name)) return kErrorNotAllAssigned;
  EnabledPrivileges& enabled = Enabled();
  std::lock_guard<std::mutex> guard(enabled.lock);
  if (enabled.epoch != sim::internal::MachineEpoch()) {
    enabled.epoch = sim::internal::MachineEpoch();
    enabled.names.clear();
  }
  enabled.names.insert(sim::internal::Folded(privilege_name));
  return kErrorSuccess;
}

}  // namespace platform

namespace sim::internal {

bool PrivilegeEnabled(const std::wstring& privilege_name) {
  platform::EnabledPrivileges& enabled = platform::Enabled();
  std::lock_guard<std::mutex> guard(enabled.lock);
  return enabled.epoch == MachineEpoch() && enabled.names.count(Folded(privilege_name)) > 0;
}

}  // namespace sim::internal
