#pragma once
// Folders from which the elevated installer runs programs: they admit only LocalSystem and the
// Administrators group, from the moment they exist, so that nobody else can plant a DLL beside
// what runs there.

#include <string>

#include "platform/types.h"

namespace vellmora {

// Owner Administrators; full control for LocalSystem and Administrators, inherited by everything
// below; nothing inherited from above. Ordinary users get nothing.
inline constexpr const wchar_t* kPrivateDirectorySddl = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
inline constexpr const wchar_t* kPrivateDaclSddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// The same, and ordinary users may read and list what it holds (as in the system's ProgramData),
// never create, change or rename anything there.
inline constexpr const wchar_t* kReadableByUsersSddl =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// kErrorSuccess when the open directory (a handle with read-control access) is owned by
// LocalSystem or the Administrators group, the owners no ordinary user can be;
// kErrorInvalidOwner otherwise, or the error of the query.
platform::Win32Error CheckOwnedByAdministrators(platform::RawHandle directory);
// The owner of the entry at path itself (a link is not followed), as a SID text.
platform::Win32Error OwnerOfEntry(const platform::Path& path, std::wstring* owner_sid);
// CheckOwnedByAdministrators, or else the owner of own_private_folder, which the caller has just
// made with kPrivateDirectorySddl: the owner this system records for a folder made with the
// Administrators group as its owner. On Windows that is the Administrators group itself, so
// nothing more is taken there; Wine records one made-up owner for every file and has no other,
// and a proof by owner would otherwise refuse every folder there.
platform::Win32Error CheckOwnedLikePrivateFolder(platform::RawHandle directory,
                                                 const platform::Path& own_private_folder);
// The same with a private probe of a fresh name made inside the directory at path (which the
// caller holds, so that path names it), deleted again through its own handle.
platform::Win32Error CheckOwnedAsAdministratorsRecord(platform::RawHandle directory,
                                                      const platform::Path& path);

}  // namespace vellmora
