#pragma once
// Whether only administrators may change a file or directory, judged from its security
// descriptor: its owner must be LocalSystem, the Administrators group or TrustedInstaller (an
// owner can always rewrite the access list), and no entry that applies to the object itself may
// let anyone else write, append, create entries, delete, or change its access list or owner.
// Deny entries are not counted in its favour, so a doubtful list is treated as writable, and a
// conditional allow entry counts as an allow.

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace vellmora {

using platform::Path;

// The judgement on SDDL text as ConvertSecurityDescriptorToStringSecurityDescriptorW writes it.
bool SddlAllowsOnlyAdministratorsToModify(const std::wstring& sddl);
// Whether someone other than an administrator owns the object or is allowed any of rights on it
// (the same reading of the list, for one purpose).
bool SddlAllowsOthers(const std::wstring& sddl, std::uint32_t rights);
// Reads the entry's descriptor (never through a link); false when it cannot be read.
bool OnlyAdministratorsMayModify(const Path& path);
// The same judgement of an entry already open (a handle with read-control access).
bool OnlyAdministratorsMayModify(platform::RawHandle entry);
// Whether someone who is no administrator may rename or remove the open folder (delete it, or
// change its list or owner so as to be allowed to), or, through delete-child on its parent
// (also open), remove what the folder holds or the folder itself. True when a list cannot be
// read.
bool OthersMayRenameFolder(platform::RawHandle folder);
bool OthersMayRemoveChildren(platform::RawHandle parent);

}  // namespace vellmora
