#include "platform/console.h"

#include <windows.h>

#include <mutex>
#include <string>

namespace platform {
namespace {

struct ConsoleTarget {
  ConsoleKind kind = ConsoleKind::kNone;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

std::mutex& TargetLock() {
  static std::mutex lock;
  return lock;
}

bool IsConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != FALSE;
}

// cmd and PowerShell hand a window program their redirection as its standard output; a window
// program started plainly from a console gets no standard output at all.
ConsoleTarget InheritedOutput() {
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return {};
  switch (::GetFileType(output)) {
    case FILE_TYPE_DISK:
    case FILE_TYPE_PIPE:
      return {ConsoleKind::kRedirected, output};
    case FILE_TYPE_CHAR:
      return {IsConsoleHandle(output) ? ConsoleKind::kConsole : ConsoleKind::kRedirected, output};
    default:
      return {};
  }
}

// Ctrl+C and Ctrl+Break at the terminal go to every process attached to it, and their default
// ends the process: an installation must not stop half-way because someone pressed them at the
// prompt that came back while it runs.
BOOL WINAPI IgnoreInterrupts(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

ConsoleTarget ParentConsole() {
  // ERROR_ACCESS_DENIED: the process is attached to a console already.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::GetLastError() != ERROR_ACCESS_DENIED) {
    return {};
  }
  ::SetConsoleCtrlHandler(IgnoreInterrupts, TRUE);
  HANDLE output = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
  if (output == INVALID_HANDLE_VALUE) return {};
  if (!IsConsoleHandle(output)) {
    ::CloseHandle(output);
    return {};
  }
  return {ConsoleKind::kConsole, output};
}

// Set by the first AttachParentConsole, under TargetLock.
bool attach_tried = false;
ConsoleTarget target;

// Hands the units over in pieces until all are taken; write(first, count, &taken) is one call.
template <typename Unit, typename Write>
Win32Error WriteInPieces(const Unit* units, std::size_t size, Write write) {
  while (size > 0) {
    DWORD piece = size > 8192 ? 8192 : static_cast<DWORD>(size);
    DWORD taken = 0;
    if (!write(units, piece, &taken)) return ::GetLastError();
    if (taken == 0) return ERROR_WRITE_FAULT;
    units += taken;
    size -= taken;
  }
  return kErrorSuccess;
}

Win32Error WriteToConsole(HANDLE handle, const std::wstring& text) {
  return WriteInPieces(text.data(), text.size(), [handle](const wchar_t* first, DWORD count,
                                                          DWORD* taken) {
    return ::WriteConsoleW(handle, first, count, taken, nullptr);
  });
}

// Without WC_ERR_INVALID_CHARS a lone surrogate becomes U+FFFD instead of failing the line.
Win32Error WriteAsUtf8(HANDLE handle, const std::wstring& text) {
  if (text.empty()) return kErrorSuccess;
  int units = static_cast<int>(text.size());
  int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return ::GetLastError();
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), units, utf8.data(), bytes, nullptr, nullptr);
  return WriteInPieces(utf8.data(), utf8.size(), [handle](const char* first, DWORD count,
                                                          DWORD* taken) {
    return ::WriteFile(handle, first, count, taken, nullptr);
  });
}

}  // namespace

ConsoleKind AttachParentConsole(bool parent_console_allowed) {
  std::lock_guard<std::mutex> guard(TargetLock());
  if (!attach_tried) {
    attach_tried = true;
    target = InheritedOutput();
    if (target.kind == ConsoleKind::kNone && parent_console_allowed) target = ParentConsole();
  }
  return target.kind;
}

Win32Error WriteConsoleW(const std::wstring& text) {
  std::lock_guard<std::mutex> guard(TargetLock());
  switch (target.kind) {
    case ConsoleKind::kConsole:
      return WriteToConsole(target.handle, text);
    case ConsoleKind::kRedirected:
      return WriteAsUtf8(target.handle, text);
    case ConsoleKind::kNone:
      break;
  }
  return kErrorInvalidHandle;
}

}  // namespace platform
