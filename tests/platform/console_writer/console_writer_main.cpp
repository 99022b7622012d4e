// A window program (as VellmoraSetup.exe is one) that writes one line through the console seam,
// for the contract test. It attaches its parent's console only when that parent runs elevated, as
// the installer does. Exit code: 100 when the parent runs elevated, plus 10 * the ConsoleKind
// found, plus 1 when the write failed.

#include <string>

#include "platform/console.h"
#include "platform/security.h"

namespace {

int Run() {
  bool parent_elevated = false;
  const bool elevated_parent =
      platform::GetParentProcessElevation(&parent_elevated) == platform::kErrorSuccess &&
      parent_elevated;
  const platform::ConsoleKind kind = platform::AttachParentConsole(elevated_parent);
  const wchar_t* names[] = {L"none", L"console", L"redirected"};
  // A lone high surrogate, then a pair (U+1F600 in UTF-16).
  std::wstring line = std::wstring(names[static_cast<int>(kind)]) +
                      L": a\u00e7\u00e3o \u2714 " + wchar_t(0xD800) + L" " + wchar_t(0xD83D) +
                      wchar_t(0xDE00) + L"\r\n";
  const bool written = platform::WriteConsoleW(line) == platform::kErrorSuccess;
  return (elevated_parent ? 100 : 0) + static_cast<int>(kind) * 10 + (written ? 0 : 1);
}

}  // namespace

#ifdef _WIN32
#include <windows.h>
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return Run(); }
#else
int main() { return Run(); }
#endif
