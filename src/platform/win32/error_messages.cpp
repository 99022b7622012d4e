#include <windows.h>

#include "platform/error_messages.h"
#include "platform/win32/system_library.h"

namespace platform {
namespace {

constexpr Win32Error kFirstWinHttpError = 12001;
constexpr Win32Error kLastWinHttpError = 12199;

// The message of code from source (FORMAT_MESSAGE_FROM_SYSTEM or _FROM_HMODULE with module),
// without the trailing line break; empty when there is none.
std::wstring MessageText(DWORD source, HMODULE module, Win32Error code) {
  wchar_t* buffer = nullptr;
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS,
                       module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring();
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::wstring FormatMessageW(Win32Error code) {
  std::wstring text = MessageText(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code);
  if (text.empty()) text = L"Unknown error " + std::to_wstring(code) + L".";
  return text;
}

std::wstring FormatWinHttpMessageW(Win32Error code) {
  if (code >= kFirstWinHttpError && code <= kLastWinHttpError) {
    // From the system folder alone, as every WinHTTP call loads it.
    if (HMODULE winhttp = win32::LoadSystemLibrary(L"winhttp.dll")) {
      std::wstring text = MessageText(FORMAT_MESSAGE_FROM_HMODULE, winhttp, code);
      if (!text.empty()) return text;
    }
  }
  return FormatMessageW(code);
}

}  // namespace platform
