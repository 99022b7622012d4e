#include <windows.h>

#include <wtsapi32.h>

#include "platform/sessions.h"
#include "platform/win32/system_library.h"

namespace platform {

Win32Error GetCurrentProcessSessionId(std::uint32_t* session_id) {
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return ::GetLastError();
  *session_id = session;
  return kErrorSuccess;
}

Win32Error QueryConsoleUserToken(UniqueHandle* token) {
  const DWORD session = ::WTSGetActiveConsoleSessionId();
  // No session is attached to the console (one is being switched, or none is there yet).
  if (session == 0xFFFFFFFF) return kErrorNoToken;
  // Wtsapi32 is not a known DLL: it comes from the system folder, never the installer's own.
  const auto query =
      win32::SystemFunction<decltype(&::WTSQueryUserToken)>(L"wtsapi32.dll", "WTSQueryUserToken");
  if (!query) return ::GetLastError();
  HANDLE user_token = nullptr;
  if (!query(session, &user_token)) return ::GetLastError();
  *token = UniqueHandle(reinterpret_cast<RawHandle>(user_token));
  return kErrorSuccess;
}

}  // namespace platform
