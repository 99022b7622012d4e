#pragma once
// Users' registry hives and their files. The machine's user's hive is kept in registry.txt as
// HKEY_CURRENT_USER whether it is loaded or not; its file, NTUSER.DAT in their profile, says whose
// hive it is, so that a load finds it (and fails for a missing profile or a file that holds no
// hive). The system loads the hive as HKEY_USERS\<their SID> while they are signed in: every
// process of the machine runs as them, unless it runs as LocalSystem, and then they are signed in
// at the console or nobody is. RegLoadKeyW loads it under a name of the caller's instead, as an
// administrator's tool does for a user who is away; a loaded hive's file is in use.

#include <string>

#include "platform/types.h"

namespace sim::internal {

// What NTUSER.DAT holds on the machine: the SID of its hive.
std::string HiveFileText(const std::wstring& sid);
// Reads the hive file at the Windows path and gives the SID it names: kErrorPathNotFound or
// kErrorFileNotFound when it is not there, kErrorBadDb when it holds no hive.
platform::Win32Error ReadHiveFile(const platform::Path& file, std::wstring* sid);
// The system has the machine's user's hive loaded as HKEY_USERS\<their SID>: they are signed in.
bool UserHiveLoadedBySystem();
// SeRestorePrivilege and SeBackupPrivilege are enabled in the process token, as loading and
// unloading a hive needs.
bool HivePrivilegesEnabled();

}  // namespace sim::internal
