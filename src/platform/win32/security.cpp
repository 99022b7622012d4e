/*
 * Queries and changes Windows security state: the elevation of this process and of its parent, one
 * token privilege, and the owner and DACL of file objects as SDDL text. Each public function
 * returns kErrorSuccess or an error code, and frees the handles and buffers it obtained before
 * returning. The anonymous helpers do the shared work. ProcessElevation reads a process token for
 * both elevation queries. ParentProcessId and CreationTime let the parent check reject a process
 * id that has been reused. ConvertedDescriptor and PartsToSet turn SDDL into the owner, DACL and
 * flags that SetSecuritySddl and SetEntrySecuritySddl apply.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <cstdint>

#include "platform/security.h"

namespace platform {

namespace {

// Opens the token for query only and reads TokenElevation. *elevated is written only on success,
// and the token is closed on both paths.
Win32Error ProcessElevation(HANDLE process, bool* elevated) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return ::GetLastError();
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  Win32Error error = kErrorSuccess;
  if (::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)) {
    *elevated = elevation.TokenIsElevated != 0;
  } else {
    error = ::GetLastError();
  }
  ::CloseHandle(token);
  return error;
}

// Looks for this process's entry in a process snapshot and returns its parent id, or
// ERROR_NOT_FOUND if the enumeration ends without a match. The id is only what the snapshot
// recorded, and Windows may since have given it to another process.
Win32Error ParentProcessId(DWORD* parent_id) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ::GetLastError();
  const DWORD own_id = ::GetCurrentProcessId();
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set first.
  entry.dwSize = sizeof entry;
  Win32Error error = ERROR_NOT_FOUND;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == own_id) {
      *parent_id = entry.th32ParentProcessID;
      error = kErrorSuccess;
      break;
    }
  }
  ::CloseHandle(snapshot);
  return error;
}

// Joins the two FILETIME halves into one count so that two times compare with a plain >. For
// example, high 1 and low 5 give 4294967301. A failed query returns UINT64_MAX, which sorts after
// every real time.
std::uint64_t CreationTime(HANDLE process) {
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &creation, &exit, &kernel, &user)) return UINT64_MAX;
  return (static_cast<std::uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
}

}  // namespace

Win32Error GetTokenElevation(bool* elevated) {
  return ProcessElevation(::GetCurrentProcess(), elevated);
}

// Reports the parent's elevation only while the parent still runs and started no later than this
// process. If the parent's creation time cannot be read, it counts as UINT64_MAX, which is later
// than this process, so the result is ERROR_INVALID_PARAMETER. If this process's own time cannot
// be read, the comparison passes and the parent is queried.
Win32Error GetParentProcessElevation(bool* elevated) {
  DWORD parent_id = 0;
  if (Win32Error error = ParentProcessId(&parent_id)) return error;
  // Limited query access is enough here for GetExitCodeProcess, GetProcessTimes and
  // OpenProcessToken.
  HANDLE parent = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent_id);
  if (!parent) return ::GetLastError();
  DWORD exit_code = 0;
  Win32Error error = kErrorSuccess;
  if (!::GetExitCodeProcess(parent, &exit_code)) {
    error = ::GetLastError();
  } else if (exit_code != STILL_ACTIVE || CreationTime(parent) > CreationTime(::GetCurrentProcess())) {
    // The parent has ended, or its id now belongs to a process that started after this one.
    error = ERROR_INVALID_PARAMETER;
  } else {
    error = ProcessElevation(parent, elevated);
  }
  ::CloseHandle(parent);
  return error;
}

// Enables one named privilege in this process's token. An unknown name fails in
// LookupPrivilegeValueW. Because the last error is cleared first, a successful adjust returns
// ERROR_SUCCESS when the privilege was enabled and ERROR_NOT_ALL_ASSIGNED when the token lacks it.
Win32Error EnableTokenPrivilege(const std::wstring& privilege_name) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    return ::GetLastError();
  }
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  Win32Error error = kErrorSuccess;
  if (!::LookupPrivilegeValueW(nullptr, privilege_name.c_str(), &privileges.Privileges[0].Luid)) {
    error = ::GetLastError();
  } else {
    // AdjustTokenPrivileges succeeds for a privilege the token lacks; only the last error says so.
    ::SetLastError(ERROR_SUCCESS);
    BOOL adjusted = ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    error = ::GetLastError();
    // A failed adjust that set no error code is still reported as a failure, as
    // ERROR_ACCESS_DENIED.
    if (!adjusted && error == kErrorSuccess) error = ERROR_ACCESS_DENIED;
  }
  ::CloseHandle(token);
  return error;
}

}  // namespace platform

namespace platform {
namespace {

// A security descriptor converted from SDDL, freed with LocalFree.
class ConvertedDescriptor {
 public:
  // A failed conversion leaves Get() null, and each caller maps that to kErrorInvalidParameter.
  explicit ConvertedDescriptor(const std::wstring& sddl) {
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor_, nullptr)) {
      descriptor_ = nullptr;
    }
  }
  ~ConvertedDescriptor() {
    if (descriptor_) ::LocalFree(descriptor_);
  }
  // Copying is deleted so that LocalFree runs exactly once for each converted descriptor.
  ConvertedDescriptor(const ConvertedDescriptor&) = delete;
  ConvertedDescriptor& operator=(const ConvertedDescriptor&) = delete;
  PSECURITY_DESCRIPTOR Get() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace

// The descriptor goes in through SECURITY_ATTRIBUTES so it applies as the directory is created.
// The local ConvertedDescriptor keeps it alive until CreateDirectoryW returns. A directory that
// already exists yields ERROR_ALREADY_EXISTS.
Win32Error CreateDirectoryWithSecurityW(const Path& path, const std::wstring& sddl) {
  ConvertedDescriptor descriptor(sddl);
  if (!descriptor.Get()) return kErrorInvalidParameter;
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor.Get();
  return ::CreateDirectoryW(path.c_str(), &attributes) ? kErrorSuccess : ::GetLastError();
}

// The owner SID points into the returned descriptor, so it is converted to text before the
// descriptor is freed. A descriptor without an owner gives ERROR_INVALID_OWNER.
Win32Error GetOwnerSid(RawHandle object, std::wstring* owner_sid) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = ::GetSecurityInfo(reinterpret_cast<HANDLE>(object), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                                  &descriptor);
  if (error != ERROR_SUCCESS) return error;
  wchar_t* text = nullptr;
  if (!owner || !::ConvertSidToStringSidW(owner, &text)) {
    error = owner ? ::GetLastError() : ERROR_INVALID_OWNER;
  } else {
    owner_sid->assign(text);
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return error;
}

Win32Error GetSecuritySddl(RawHandle object, std::wstring* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Only the owner and DACL are read, not the group or SACL. The same mask goes to the conversion,
  // so the text covers exactly what was read.
  SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD error = ::GetSecurityInfo(reinterpret_cast<HANDLE>(object), SE_FILE_OBJECT, what, nullptr,
                                  nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return error;
  wchar_t* text = nullptr;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, what,
                                                             &text, nullptr)) {
    sddl->assign(text);
    ::LocalFree(text);
  } else {
    error = ::GetLastError();
  }
  ::LocalFree(descriptor);
  return error;
}

namespace {

// What of a converted descriptor a set changes: its owner when it names one, its DACL when it
// has one, with the DACL's protection.
Win32Error PartsToSet(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION* what, PSID* owner,
                      PACL* dacl) {
  BOOL owner_defaulted = FALSE;
  BOOL dacl_present = FALSE;
  BOOL dacl_defaulted = FALSE;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  *owner = nullptr;
  *dacl = nullptr;
  // All three reads must succeed before any flag is chosen. The owner and DACL pointers point into
  // the descriptor and stay valid only as long as it does.
  if (!::GetSecurityDescriptorOwner(descriptor, owner, &owner_defaulted) ||
      !::GetSecurityDescriptorDacl(descriptor, &dacl_present, dacl, &dacl_defaulted) ||
      !::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    return ::GetLastError();
  }
  *what = 0;
  // For example, SDDL with a D: part and no O: part yields only the DACL bit and one protection
  // flag, so the object's current owner is kept.
  if (*owner) *what |= OWNER_SECURITY_INFORMATION;
  // The protection flag follows the descriptor's control bits: a P in the SDDL DACL sets
  // SE_DACL_PROTECTED, which stops entries inherited from the parent.
  if (dacl_present) {
    *what |= DACL_SECURITY_INFORMATION;
    *what |= (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                           : UNPROTECTED_DACL_SECURITY_INFORMATION;
  } else {
    *dacl = nullptr;
  }
  return ERROR_SUCCESS;
}

}  // namespace

// Converts the SDDL text and hands its parts to set.
template <typename Set>
Win32Error SetFromSddl(const std::wstring& sddl, Set set) {
  // The descriptor owns the memory that owner and dacl point into, so set must run while the
  // descriptor is still in scope.
  ConvertedDescriptor descriptor(sddl);
  if (!descriptor.Get()) return kErrorInvalidParameter;
  SECURITY_INFORMATION what = 0;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  DWORD error = PartsToSet(descriptor.Get(), &what, &owner, &dacl);
  if (error != ERROR_SUCCESS) return error;
  return set(descriptor.Get(), what, owner, dacl);
}

Win32Error SetSecuritySddl(RawHandle object, const std::wstring& sddl) {
  // The group and SACL arguments are null and their bits are absent from what, so SetSecurityInfo
  // leaves them unchanged.
  return SetFromSddl(sddl, [&](PSECURITY_DESCRIPTOR, SECURITY_INFORMATION what, PSID owner,
                               PACL dacl) -> Win32Error {
    return ::SetSecurityInfo(reinterpret_cast<HANDLE>(object), SE_FILE_OBJECT, what, owner,
                             nullptr, dacl, nullptr);
  });
}

Win32Error SetEntrySecuritySddl(RawHandle object, const std::wstring& sddl) {
  // Here the whole descriptor goes to the kernel together with the mask; the separate owner and
  // DACL pointers are unused.
  return SetFromSddl(sddl, [&](PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION what, PSID,
                               PACL) -> Win32Error {
    // The kernel stores the descriptor as given; SetSecurityInfo would also rewrite every entry
    // below by name.
    return ::SetKernelObjectSecurity(reinterpret_cast<HANDLE>(object), what, descriptor)
               ? kErrorSuccess
               : ::GetLastError();
  });
}

}  // namespace platform
