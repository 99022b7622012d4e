#include "base/run_captured.h"

#include "base/system_helpers.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sync.h"

namespace vellmora {
namespace {

constexpr std::uint32_t kNotStartedExitCode = 31;
constexpr std::uint32_t kUnreadableExitCode = 1;
constexpr std::uint32_t kTerminationWaitMs = 5000;
constexpr std::uint32_t kReadChunk = 4096;

// How long the runner waits for the child between two looks at the pipe: short while the child
// is writing, so that a full pipe never holds it up for long.
constexpr std::uint32_t kQuietPollMs = 20;
constexpr std::uint32_t kBusyPollMs = 1;

// Appends everything waiting in the pipe to bytes; true when anything was read.
bool DrainPipe(platform::RawHandle pipe, std::string* bytes) {
  bool read_any = false;
  char chunk[kReadChunk];
  for (;;) {
    std::uint32_t waiting = 0;
    if (platform::PeekNamedPipe(pipe, &waiting) != platform::kErrorSuccess || waiting == 0) break;
    std::uint32_t got = 0;
    if (platform::ReadFile(pipe, chunk, waiting < kReadChunk ? waiting : kReadChunk, &got) !=
            platform::kErrorSuccess ||
        got == 0) {
      break;
    }
    bytes->append(chunk, got);
    read_any = true;
  }
  return read_any;
}

std::string FromOemCodePage(const std::string& bytes) {
  std::wstring text;
  if (platform::OemToWide(bytes, &text) != platform::kErrorSuccess) return bytes;
  return ToUtf8(text);
}

}  // namespace

bool RunCaptured(InstallerEngine& /*engine*/, const std::wstring& command_line,
                 std::uint32_t time_limit_ms, std::uint32_t* exit_code, std::string* output,
                 platform::Win32Error* windows_error) {
  platform::Win32Error ignored_error = 0;
  platform::Win32Error& error = windows_error ? *windows_error : ignored_error;
  *exit_code = kNotStartedExitCode;
  error = platform::kErrorSuccess;
  if (output) output->clear();

  // The output comes through a pipe and the input from NUL: nothing is created by name in the
  // user's temporary folder, where another program of the user could have put a link first.
  platform::UniqueHandle read_end;
  platform::UniqueHandle write_end;
  platform::UniqueHandle null_input;
  if (output) {
    error = platform::CreatePipe(true, &read_end, &write_end);
    if (error == platform::kErrorSuccess) {
      error = platform::SetHandleInformation(read_end.Get(), platform::kHandleFlagInherit, 0);
    }
    if (error != platform::kErrorSuccess) return false;
    // Without NUL the child just gets no input handle.
    if (platform::CreateFileW(L"NUL", platform::kGenericRead,
                              platform::kShareRead | platform::kShareWrite,
                              platform::kOpenExisting, 0, &null_input) == platform::kErrorSuccess) {
      platform::SetHandleInformation(null_input.Get(), platform::kHandleFlagInherit,
                                     platform::kHandleFlagInherit);
    }
  }

  platform::StartupInfo startup;
  startup.use_show_window = true;
  startup.show_window = platform::kSwHide;
  if (output) {
    startup.use_std_handles = true;
    startup.std_input = null_input.Valid() ? null_input.Get() : platform::kNoHandle;
    startup.std_output = startup.std_error = write_end.Get();
  }
  platform::ProcessInformation child;
  error = platform::CreateProcessW(command_line, output != nullptr, platform::kCreateNoWindow,
                                   startup, &child);
  write_end.Reset();
  null_input.Reset();
  if (error != platform::kErrorSuccess) return false;

  // The time limit counts the waits themselves, so that it holds on any clock.
  std::string bytes;
  std::uint32_t wait = platform::kWaitTimeout;
  std::uint64_t waited = 0;
  for (;;) {
    const bool busy = output && DrainPipe(read_end.Get(), &bytes);
    const std::uint64_t left = time_limit_ms - waited;
    std::uint64_t slice = busy ? kBusyPollMs : kQuietPollMs;
    if (!output || left < slice) slice = left;
    wait = platform::WaitForSingleObject(child.process.Get(), static_cast<std::uint32_t>(slice));
    if (wait != platform::kWaitTimeout) break;
    waited += slice;
    if (waited >= time_limit_ms) break;
  }
  if (wait == platform::kWaitTimeout) {
    platform::TerminateProcess(child.process.Get(), kTimedOutExitCode);
    platform::WaitForSingleObject(child.process.Get(), kTerminationWaitMs);
  }
  if (platform::GetExitCodeProcess(child.process.Get(), exit_code) != platform::kErrorSuccess) {
    *exit_code = kUnreadableExitCode;
  }
  child.thread.Reset();
  child.process.Reset();

  if (output) {
    DrainPipe(read_end.Get(), &bytes);
    *output = FromOemCodePage(bytes);
  }

  if (wait != platform::kWaitObject0) {
    error =
        wait == platform::kWaitTimeout ? platform::kErrorTimeout : platform::kErrorInvalidHandle;
    return false;
  }
  return true;
}

}  // namespace vellmora
