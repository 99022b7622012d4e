#include "platform/console.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/sim/sim_control.h"
#include "platform/sim/text.h"

namespace platform {
namespace {

struct ConsoleTarget {
  bool attach_tried = false;
  ConsoleKind kind = ConsoleKind::kNone;
  // A test's stream instead of file descriptor 1, and what it stands for.
  std::string* capture = nullptr;
  ConsoleKind capture_kind = ConsoleKind::kNone;
};

std::mutex& TargetLock() {
  static std::mutex lock;
  return lock;
}

ConsoleTarget& Target() {
  static ConsoleTarget target;
  return target;
}

// The Linux process's standard output stands for what Windows would give the installer.
ConsoleKind KindOfStandardOutput() {
  struct stat status = {};
  if (fstat(STDOUT_FILENO, &status) != 0) return ConsoleKind::kNone;
  return isatty(STDOUT_FILENO) ? ConsoleKind::kConsole : ConsoleKind::kRedirected;
}

Win32Error WriteToStandardOutput(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return errno == EPIPE ? kErrorBrokenPipe : kErrorWriteFault;
    done += static_cast<std::size_t>(written);
  }
  return kErrorSuccess;
}

}  // namespace

ConsoleKind AttachParentConsole(bool parent_console_allowed) {
  std::lock_guard<std::mutex> guard(TargetLock());
  ConsoleTarget& target = Target();
  if (!target.attach_tried) {
    target.attach_tried = true;
    target.kind = target.capture ? target.capture_kind : KindOfStandardOutput();
    // A terminal stands for the parent's console, which only an allowed attach reaches.
    if (target.kind == ConsoleKind::kConsole && !parent_console_allowed) {
      target.kind = ConsoleKind::kNone;
    }
    // A reader that went away must fail the write, as on Windows, not end the process.
    if (target.kind == ConsoleKind::kRedirected && !target.capture) ::signal(SIGPIPE, SIG_IGN);
  }
  return target.kind;
}

Win32Error WriteConsoleW(const std::wstring& text) {
  std::lock_guard<std::mutex> guard(TargetLock());
  const ConsoleTarget& target = Target();
  if (!target.attach_tried || target.kind == ConsoleKind::kNone) return kErrorInvalidHandle;
  if (target.capture) {
    target.capture->append(sim::internal::ToUtf8Replacing(text));
    return kErrorSuccess;
  }
  return WriteToStandardOutput(sim::internal::ToUtf8Replacing(text));
}

}  // namespace platform

namespace sim {

void CaptureConsole(platform::ConsoleKind kind, std::string* output) {
  std::lock_guard<std::mutex> guard(platform::TargetLock());
  platform::Target() = {false, platform::ConsoleKind::kNone, output,
                        output ? kind : platform::ConsoleKind::kNone};
}

void ResetConsole() {
  std::lock_guard<std::mutex> guard(platform::TargetLock());
  platform::Target() = {};
}

}  // namespace sim
