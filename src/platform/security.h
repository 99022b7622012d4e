#pragma once
// The process token, and the security descriptors of files and directories.

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace platform {

// GetTokenInformation(TokenElevation) of the process token.
Win32Error GetTokenElevation(bool* elevated);
// The same of the process that started this one, found through the process snapshot's parent id.
// kErrorInvalidParameter when that process has ended or its id now belongs to a process started
// after this one; kErrorAccessDenied when it may not be asked. Whoever gets an error knows nothing
// of the parent's elevation.
Win32Error GetParentProcessElevation(bool* elevated);

// Access rights a handle needs for the operations below (CreateFileW desired access).
inline constexpr std::uint32_t kAccessReadControl = 0x00020000;
inline constexpr std::uint32_t kAccessWriteDac = 0x00040000;
inline constexpr std::uint32_t kAccessWriteOwner = 0x00080000;

// Well-known SIDs, as ConvertSidToStringSidW writes them.
inline constexpr const wchar_t* kLocalSystemSid = L"S-1-5-18";
inline constexpr const wchar_t* kAdministratorsSid = L"S-1-5-32-544";
inline constexpr const wchar_t* kUsersSid = L"S-1-5-32-545";

// CreateDirectoryW with the security descriptor of an SDDL text (owner and DACL), which the
// directory has from the moment it exists; kErrorAlreadyExists when anything is at the path,
// kErrorInvalidParameter for SDDL that cannot be converted, kErrorInvalidOwner (nothing created)
// for an owner the token may not assign: a token that is not elevated may give only its user.
Win32Error CreateDirectoryWithSecurityW(const Path& path, const std::wstring& sddl);
// GetSecurityInfo of an open file or directory (a handle with kAccessReadControl): its owner as a
// SID text ("S-1-5-32-544").
Win32Error GetOwnerSid(RawHandle object, std::wstring* owner_sid);
// The owner and DACL of an open file or directory as SDDL
// (ConvertSecurityDescriptorToStringSecurityDescriptorW; well-known SIDs as their aliases).
Win32Error GetSecuritySddl(RawHandle object, std::wstring* sddl);
// SetSecurityInfo of an open file or directory (kAccessWriteDac, and kAccessWriteOwner when the
// SDDL names an owner): the owner and DACL of the SDDL text; "D:P" protects the DACL from
// inheritance.
Win32Error SetSecuritySddl(RawHandle object, const std::wstring& sddl);
// SetKernelObjectSecurity of an open file or directory (the same access): its owner and DACL
// become exactly those of the SDDL text, inherited ("ID") entries and the "P" flag included.
// Unlike SetSecuritySddl, nothing is looked up by name: the parent is not read and nothing below
// a directory changes. Whoever walks a tree through handles computes each entry's inherited
// entries from the parent it holds and sets the entries below in turn.
Win32Error SetEntrySecuritySddl(RawHandle object, const std::wstring& sddl);

// Enables one privilege (for example L"SeShutdownPrivilege") in the process token:
// OpenProcessToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY), LookupPrivilegeValueW on the local
// system, AdjustTokenPrivileges with that single privilege. The adjustment counts as failed when
// the call fails or leaves a last-error value other than 0: kErrorNotAllAssigned when the token
// does not hold the privilege at all.
Win32Error EnableTokenPrivilege(const std::wstring& privilege_name);

}  // namespace platform
