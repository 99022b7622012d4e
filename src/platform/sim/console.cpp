#include "platform/console.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/sim/sim_control.h"

namespace platform {
namespace {

struct ConsoleTarget {
  bool attach_tried = false;
  ConsoleKind kind = ConsoleKind::kNone;
  std::string* capture = nullptr;  // a test's stream instead of file descriptor 1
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

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// As WideCharToMultiByte(CP_UTF8) without WC_ERR_INVALID_CHARS: pairs combine, a lone surrogate
// (the sim's escape of an undecodable byte among them) becomes U+FFFD.
std::string ConsoleUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    auto c = static_cast<char32_t>(text[at]);
    if (c >= 0xD800 && c <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
        text[at + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[++at]) - 0xDC00);
    } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(c, &out);
  }
  return out;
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

ConsoleKind AttachParentConsole() {
  std::lock_guard<std::mutex> guard(TargetLock());
  ConsoleTarget& target = Target();
  if (!target.attach_tried) {
    target.attach_tried = true;
    target.kind = KindOfStandardOutput();
    // A reader that went away must fail the write, as on Windows, not end the process.
    if (target.kind == ConsoleKind::kRedirected) ::signal(SIGPIPE, SIG_IGN);
  }
  return target.kind;
}

Win32Error WriteConsoleW(const std::wstring& text) {
  std::lock_guard<std::mutex> guard(TargetLock());
  const ConsoleTarget& target = Target();
  if (!target.attach_tried || target.kind == ConsoleKind::kNone) return kErrorInvalidHandle;
  if (target.capture) {
    target.capture->append(ConsoleUtf8(text));
    return kErrorSuccess;
  }
  return WriteToStandardOutput(ConsoleUtf8(text));
}

}  // namespace platform

namespace sim {

void CaptureConsole(platform::ConsoleKind kind, std::string* output) {
  std::lock_guard<std::mutex> guard(platform::TargetLock());
  platform::Target() = {true, output ? kind : platform::ConsoleKind::kNone, output};
}

void ResetConsole() {
  std::lock_guard<std::mutex> guard(platform::TargetLock());
  platform::Target() = {};
}

}  // namespace sim
