#pragma once
// Sessions and the user at the console: what an installer started by a fleet tool (as
// LocalSystem, in session 0, with nobody's profile of its own) needs to find the person who
// will use what it installs.

#include <cstdint>

#include "platform/security.h"  // kLocalSystemSid, the account services and fleet tools run as
#include "platform/types.h"

namespace platform {

inline constexpr Win32Error kErrorNoToken = 1008;  // ERROR_NO_TOKEN

// ProcessIdToSessionId of the calling process: 0 for services and what they start.
Win32Error GetCurrentProcessSessionId(std::uint32_t* session_id);

// WTSGetActiveConsoleSessionId, then WTSQueryUserToken of that session: the primary token of
// the user signed in at the console. kErrorNoToken when nobody is signed in there (or no session
// is attached to the console); only LocalSystem may ask (kErrorPrivilegeNotHeld otherwise).
Win32Error QueryConsoleUserToken(UniqueHandle* token);

}  // namespace platform
