#pragma once
// The terminal a command-line run reports to. VellmoraSetup.exe is a window program: Windows
// starts it without a console of its own, so its text goes to the standard output it inherited
// (a redirection to a file or a pipe) or to the console of the process that started it
// (AttachConsole(ATTACH_PARENT_PROCESS)) when the caller allows it; when there is neither, nothing
// is printed.

#include <string>

#include "platform/types.h"

namespace platform {

enum class ConsoleKind {
  kNone,        // nowhere to print: WriteConsoleW does nothing
  kConsole,     // a console: text goes through WriteConsoleW, "\r" returns to the line's start
  kRedirected,  // a file or a pipe: text goes as UTF-8 bytes through WriteFile
};

// Finds where console text goes, once per process: an inherited standard output that is a file
// or a pipe first (what "> file" or "| more" gives a window program), then, only when
// parent_console_allowed, the parent's console. Attached to a console, the process ends when that
// console's window is closed, so the caller allows it only for a parent it trusts with that.
// Later calls return what the first one found.
ConsoleKind AttachParentConsole(bool parent_console_allowed);

// Writes UTF-16 text where AttachParentConsole found to write (kErrorInvalidHandle before it or
// when it found nothing). A lone surrogate reaches a redirection as U+FFFD. Safe from any thread;
// one call's text is never split by another's.
Win32Error WriteConsoleW(const std::wstring& text);

}  // namespace platform
