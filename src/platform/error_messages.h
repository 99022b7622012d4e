#pragma once
// The system's own words for a Win32 error code.

#include <string>

#include "platform/types.h"

namespace platform {

// FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM) of the code, without the trailing line break; a
// text naming the code when the system has none.
std::wstring FormatMessageW(Win32Error code);

// The words of a WinHTTP code (12001 to 12199) come from the module that owns them, winhttp.dll
// (FORMAT_MESSAGE_FROM_HMODULE): the system's table has none. Any other code, or one the module
// has no text for, is worded as FormatMessageW does.
std::wstring FormatWinHttpMessageW(Win32Error code);

}  // namespace platform
