// Child processes, pipes, the process snapshot, temporary file names and the module's own
// resources.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/path_helpers.h"
#include "base/text.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/security.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "support/child_process.h"
#include "support/test_machine.h"

#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#endif

namespace {

using namespace platform;
using vellmora::testing::StartableOnMachine;
using vellmora::testing::TestMachine;

// Each test gets its own TestMachine. starter_ caches the process starter's path after the first
// StartedByAnotherProcess.
class ProcessContract : public ::testing::Test {
 protected:
  // Quoting the path keeps a folder with spaces as one program name; the arguments follow after
  // one space.
  std::wstring ChildCommand(const std::wstring& arguments) {
    return L"\"" + StartableOnMachine(VELLMORA_CHILD_TOOL_EXE, machine_, L"child.exe") + L"\" " +
           arguments;
  }

  // Starts the child with standard output and error on the write end; the caller's copy of it
  // is closed afterwards, as a parent must do to see the end of the output.
  Win32Error Start(const std::wstring& arguments, UniqueHandle* write_end, bool inherit,
                   ProcessInformation* child) {
    StartupInfo startup;
    startup.use_show_window = true;
    startup.use_std_handles = true;
    // Output and errors share the write end, so both land in one pipe.
    startup.std_output = startup.std_error = write_end->Get();
    Win32Error error =
        CreateProcessW(ChildCommand(arguments), inherit, kCreateNoWindow, startup, child);
    // Reset even when creation failed, so the parent never keeps a write end; otherwise ReadToEnd
    // could block for good instead of seeing kErrorBrokenPipe.
    write_end->Reset();
    return error;
  }

  // A process that another one started and left running: the child tool sleeping, started by the
  // process starter, which has ended by the time its id is returned (0 when that failed).
  std::uint32_t StartedByAnotherProcess() {
    // Only the first call looks the programs up. The child tool must also be on the machine as
    // child_tool.exe, the bare name the starter is told to run, because the starter looks for it
    // beside itself.
    if (starter_.empty()) {
      const bool sleeper =
          !StartableOnMachine(VELLMORA_CHILD_TOOL_EXE, machine_, L"child_tool.exe").empty();
      starter_ = StartableOnMachine(VELLMORA_PROCESS_STARTER_EXE, machine_, L"process_starter.exe");
      if (!sleeper || starter_.empty()) return 0;
    }
    UniqueHandle read_end, write_end;
    // The read end is made non-inheritable, so only the write end reaches the starter, whose
    // output is the started id as decimal text.
    if (CreatePipe(true, &read_end, &write_end) != kErrorSuccess ||
        SetHandleInformation(read_end.Get(), kHandleFlagInherit, 0) != kErrorSuccess) {
      return 0;
    }
    StartupInfo startup;
    startup.use_std_handles = true;
    startup.std_output = startup.std_error = write_end.Get();
    ProcessInformation starter_process;
    // Inheritance is on so the starter's standard handles are the pipe.
    if (CreateProcessW(L"\"" + starter_ + L"\" child_tool.exe sleep 30000", true, kCreateNoWindow,
                       startup, &starter_process) != kErrorSuccess) {
      return 0;
    }
    write_end.Reset();
    // The starter's child may hold a copy of the pipe (Wine hands standard handles down), so the
    // pipe is read once the starter has ended, not to its end.
    std::uint32_t code = 1;
    // The starter fails this when it times out or exits non-zero, which it does with the Windows
    // error of its own failed start; both give 0.
    if (WaitForSingleObject(starter_process.process.Get(), 30000) != kWaitObject0 ||
        GetExitCodeProcess(starter_process.process.Get(), &code) != kErrorSuccess || code != 0) {
      return 0;
    }
    const std::string output = ReadWaiting(read_end.Get());
    // strtoul stops at the newline; empty or non-numeric output gives 0, the same value as a
    // failure.
    return static_cast<std::uint32_t>(std::strtoul(output.c_str(), nullptr, 10));
  }

  // Reads only what PeekNamedPipe reports as waiting, at most 256 bytes at a time. It returns when
  // nothing waits or a call fails, so it never blocks on a pipe another process still holds open.
  static std::string ReadWaiting(RawHandle pipe) {
    std::string text;
    char buffer[256];
    for (;;) {
      std::uint32_t waiting = 0;
      if (PeekNamedPipe(pipe, &waiting) != kErrorSuccess || waiting == 0) return text;
      std::uint32_t got = 0;
      if (ReadFile(pipe, buffer, waiting < sizeof buffer ? waiting : sizeof buffer, &got) !=
              kErrorSuccess ||
          got == 0) {
        return text;
      }
      text.append(buffer, got);
    }
  }

  // Blocks until every write end is closed, which shows as kErrorBrokenPipe and ends normally. Any
  // other error is appended as "<error N>", so a test's string comparison fails and shows the
  // code.
  static std::string ReadToEnd(RawHandle pipe) {
    std::string text;
    char buffer[256];
    for (;;) {
      std::uint32_t got = 0;
      Win32Error error = ReadFile(pipe, buffer, sizeof buffer, &got);
      if (error == kErrorBrokenPipe) return text;
      if (error != kErrorSuccess) return text + "<error " + std::to_string(error) + ">";
      text.append(buffer, got);
    }
  }

  TestMachine machine_;
  std::wstring starter_;
};

// Closing the only write end turns both peek and read into kErrorBrokenPipe instead of a zero
// count.
TEST_F(ProcessContract, APipeReportsWhatWaitsAndItsEnd) {
  UniqueHandle read_end, write_end;
  ASSERT_EQ(CreatePipe(false, &read_end, &write_end), kErrorSuccess);
  // Starts at 99 so a peek that left the count untouched would show.
  std::uint32_t waiting = 99;
  ASSERT_EQ(PeekNamedPipe(read_end.Get(), &waiting), kErrorSuccess);
  EXPECT_EQ(waiting, 0u);
  std::uint32_t written = 0;
  ASSERT_EQ(WriteFile(write_end.Get(), "abc", 3, &written), kErrorSuccess);
  ASSERT_EQ(PeekNamedPipe(read_end.Get(), &waiting), kErrorSuccess);
  EXPECT_EQ(waiting, 3u);
  char buffer[16] = {};
  std::uint32_t got = 0;
  ASSERT_EQ(ReadFile(read_end.Get(), buffer, sizeof buffer, &got), kErrorSuccess)
      << "a pipe read returns what is there without waiting for a full buffer";
  EXPECT_EQ(std::string(buffer, got), "abc");
  write_end.Reset();
  EXPECT_EQ(PeekNamedPipe(read_end.Get(), &waiting), kErrorBrokenPipe);
  EXPECT_EQ(ReadFile(read_end.Get(), buffer, sizeof buffer, &got), kErrorBrokenPipe);
}

TEST_F(ProcessContract, AChildWritesIntoAnInheritedPipeAndEndsWithItsCode) {
  UniqueHandle read_end, write_end;
  // Only the write end goes to the child, so the pipe breaks once the child exits.
  ASSERT_EQ(CreatePipe(true, &read_end, &write_end), kErrorSuccess);
  ASSERT_EQ(SetHandleInformation(read_end.Get(), kHandleFlagInherit, 0), kErrorSuccess);
  ProcessInformation child;
  // With "print hello 4" the test expects "hellohello" on the pipe and exit code 4.
  ASSERT_EQ(Start(L"print hello 4", &write_end, true, &child), kErrorSuccess);
  EXPECT_NE(child.process_id, 0u);
  // Read before waiting, so a child blocked on a full pipe cannot stall the wait; ReadToEnd
  // returns when the child's copy closes.
  EXPECT_EQ(ReadToEnd(read_end.Get()), "hellohello");
  ASSERT_EQ(WaitForSingleObject(child.process.Get(), 30000), kWaitObject0);
  std::uint32_t code = 0;
  ASSERT_EQ(GetExitCodeProcess(child.process.Get(), &code), kErrorSuccess);
  EXPECT_EQ(code, 4u);
}

// The pipe is not inheritable, so even with inherit true the child gets no usable write end. Start
// closed the parent's copy, so the read sees the broken pipe at once and returns empty text.
TEST_F(ProcessContract, AHandleThatIsNotInheritableNeverReachesTheChild) {
  UniqueHandle read_end, write_end;
  ASSERT_EQ(CreatePipe(false, &read_end, &write_end), kErrorSuccess);
  ProcessInformation child;
  ASSERT_EQ(Start(L"print hello 0", &write_end, true, &child), kErrorSuccess);
  ASSERT_EQ(WaitForSingleObject(child.process.Get(), 30000), kWaitObject0);
  EXPECT_EQ(ReadToEnd(read_end.Get()), "");
}

// A sleeping child reports kStillActive and a 50 ms wait times out. After termination its code is
// the given one and its main thread is signalled. A second termination leaves the code unchanged.
TEST_F(ProcessContract, ATerminatedChildEndsWithTheGivenCode) {
  UniqueHandle read_end, write_end;
  ASSERT_EQ(CreatePipe(true, &read_end, &write_end), kErrorSuccess);
  ASSERT_EQ(SetHandleInformation(read_end.Get(), kHandleFlagInherit, 0), kErrorSuccess);
  ProcessInformation child;
  ASSERT_EQ(Start(L"sleep 30000", &write_end, true, &child), kErrorSuccess);
  std::uint32_t code = 0;
  ASSERT_EQ(GetExitCodeProcess(child.process.Get(), &code), kErrorSuccess);
  EXPECT_EQ(code, kStillActive);
  EXPECT_EQ(WaitForSingleObject(child.process.Get(), 50), kWaitTimeout);
  ASSERT_EQ(TerminateProcess(child.process.Get(), 1460), kErrorSuccess);
  ASSERT_EQ(WaitForSingleObject(child.process.Get(), 5000), kWaitObject0);
  ASSERT_EQ(GetExitCodeProcess(child.process.Get(), &code), kErrorSuccess);
  EXPECT_EQ(code, 1460u);
  EXPECT_EQ(WaitForSingleObject(child.thread.Get(), 5000), kWaitObject0);
  // Windows refuses to terminate an ended process, Wine accepts; either way nothing changes.
  TerminateProcess(child.process.Get(), 7);
  ASSERT_EQ(GetExitCodeProcess(child.process.Get(), &code), kErrorSuccess);
  EXPECT_EQ(code, 1460u);
}

// The recovery journal tells its owner from a later process that got the same id by the start time.
TEST_F(ProcessContract, AProcessHasOneStartTimeWhileItRunsAndNoneOnceEnded) {
  // Repeated queries of a running process, this one or a child, must give one non-zero value. Once
  // the child has ended the query fails, even with its handle still open.
  std::uint64_t own = 0, again = 0;
  ASSERT_EQ(GetProcessStartTime(GetCurrentProcessId(), &own), kErrorSuccess);
  ASSERT_EQ(GetProcessStartTime(GetCurrentProcessId(), &again), kErrorSuccess);
  EXPECT_NE(own, 0u);
  EXPECT_EQ(own, again);

  UniqueHandle read_end, write_end;
  ASSERT_EQ(CreatePipe(true, &read_end, &write_end), kErrorSuccess);
  ASSERT_EQ(SetHandleInformation(read_end.Get(), kHandleFlagInherit, 0), kErrorSuccess);
  ProcessInformation child;
  ASSERT_EQ(Start(L"sleep 30000", &write_end, true, &child), kErrorSuccess);
  std::uint64_t started = 0, still = 0;
  ASSERT_EQ(GetProcessStartTime(child.process_id, &started), kErrorSuccess);
  EXPECT_NE(started, 0u);
  ASSERT_EQ(GetProcessStartTime(child.process_id, &still), kErrorSuccess);
  EXPECT_EQ(started, still);

  ASSERT_EQ(TerminateProcess(child.process.Get(), 1), kErrorSuccess);
  ASSERT_EQ(WaitForSingleObject(child.process.Get(), 5000), kWaitObject0);
  // Ended, though this process still holds its handle.
  std::uint64_t ended = 0;
  EXPECT_EQ(GetProcessStartTime(child.process_id, &ended), kErrorInvalidParameter);
}

TEST_F(ProcessContract, TheSnapshotListsRunningProcessesWhichOpenToTheirImagePath) {
  const std::wstring program = StartableOnMachine(VELLMORA_CHILD_TOOL_EXE, machine_, L"child.exe");
  ProcessInformation child;
  // Started without a pipe and with default startup info; the child is ended below through a
  // handle from OpenProcess.
  ASSERT_EQ(CreateProcessW(L"\"" + program + L"\" sleep 30000", false, kCreateNoWindow, {},
                           &child),
            kErrorSuccess);
  std::vector<ProcessEntry> entries;
  ASSERT_EQ(ListProcesses(&entries), kErrorSuccess);
  // Gives the entry with the given id, or entries.end().
  auto listed = [&](std::uint32_t id) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const ProcessEntry& entry) { return entry.process_id == id; });
  };
  EXPECT_NE(listed(GetCurrentProcessId()), entries.end());
  auto entry = listed(child.process_id);
  ASSERT_NE(entry, entries.end());
  // Either name is accepted for the listed image.
  EXPECT_TRUE(vellmora::EqualsIgnoringCase(entry->exe_file, L"child.exe") ||
              vellmora::EqualsIgnoringCase(entry->exe_file, L"child_tool.exe"))
      << vellmora::ToUtf8(entry->exe_file);

  UniqueHandle opened;
  ASSERT_EQ(OpenProcess(kProcessTerminate | kProcessQueryLimitedInformation | kSynchronize,
                        child.process_id, &opened),
            kErrorSuccess);
  Path image;
  ASSERT_EQ(QueryFullProcessImageNameW(opened.Get(), &image), kErrorSuccess);
  EXPECT_EQ(vellmora::PathKey(image), vellmora::PathKey(program));
  ASSERT_EQ(TerminateProcess(opened.Get(), 0), kErrorSuccess);
  // The opened handle and the one from CreateProcessW refer to the same process, so both see the
  // end.
  EXPECT_EQ(WaitForSingleObject(opened.Get(), 5000), kWaitObject0);
  EXPECT_EQ(WaitForSingleObject(child.process.Get(), 5000), kWaitObject0);

  UniqueHandle none;
  // The test expects opening this id to fail, whatever the error.
  EXPECT_NE(OpenProcess(kProcessQueryLimitedInformation, 0x3FFFFFFC, &none), kErrorSuccess);
}

// An elevated process ends any process of the machine, whoever started it, and sees it end.
TEST_F(ProcessContract, AnAdministratorEndsAProcessAnotherProcessStarted) {
  bool elevated = false;
  ASSERT_EQ(GetTokenElevation(&elevated), kErrorSuccess);
  if (!elevated) GTEST_SKIP() << "the test process does not run elevated";
  // The sleeper's creator has already ended, so this process never held a handle from its
  // creation.
  const std::uint32_t id = StartedByAnotherProcess();
  ASSERT_NE(id, 0u);
  std::uint64_t started = 0;
  ASSERT_EQ(GetProcessStartTime(id, &started), kErrorSuccess);
  UniqueHandle process;
  ASSERT_EQ(OpenProcess(kProcessTerminate | kProcessQueryLimitedInformation | kSynchronize, id,
                        &process),
            kErrorSuccess);
  std::uint32_t code = 0;
  ASSERT_EQ(GetExitCodeProcess(process.Get(), &code), kErrorSuccess);
  EXPECT_EQ(code, kStillActive) << "a process the caller did not start runs until it ends";
  EXPECT_EQ(WaitForSingleObject(process.Get(), 50), kWaitTimeout);
  ASSERT_EQ(TerminateProcess(process.Get(), 1460), kErrorSuccess);
  ASSERT_EQ(WaitForSingleObject(process.Get(), 5000), kWaitObject0);
  ASSERT_EQ(GetExitCodeProcess(process.Get(), &code), kErrorSuccess);
  EXPECT_EQ(code, 1460u);
  std::uint64_t ended = 0;
  // Like an own child, the ended process no longer has a start time.
  EXPECT_EQ(GetProcessStartTime(id, &ended), kErrorInvalidParameter);
}

// A token that is not elevated may see an elevated process and wait for it, never end it; its own
// processes it ends.
TEST_F(ProcessContract, AnUnelevatedTokenCannotEndAnElevatedProcess) {
#if VELLMORA_PLATFORM_SIM
  // This sleeper is started while the simulated token is still elevated.
  const std::uint32_t elevated_one = StartedByAnotherProcess();
  ASSERT_NE(elevated_one, 0u);
  sim::SetElevated(false);
  UniqueHandle refused;
  EXPECT_EQ(OpenProcess(kProcessTerminate | kSynchronize, elevated_one, &refused),
            kErrorAccessDenied);
  UniqueHandle watched;
  ASSERT_EQ(OpenProcess(kProcessQueryLimitedInformation | kSynchronize, elevated_one, &watched),
            kErrorSuccess);
  // The watch handle lacks kProcessTerminate, so ending through it is denied.
  EXPECT_EQ(TerminateProcess(watched.Get(), 1), kErrorAccessDenied);
  EXPECT_EQ(WaitForSingleObject(watched.Get(), 50), kWaitTimeout) << "it still runs";

  // Started after elevation was dropped, this sleeper runs at the caller's level and can be ended.
  const std::uint32_t own_level = StartedByAnotherProcess();
  ASSERT_NE(own_level, 0u);
  UniqueHandle same_level;
  ASSERT_EQ(OpenProcess(kProcessTerminate | kSynchronize, own_level, &same_level), kErrorSuccess);
  EXPECT_EQ(TerminateProcess(same_level.Get(), 1), kErrorSuccess);
  EXPECT_EQ(WaitForSingleObject(same_level.Get(), 5000), kWaitObject0);

  // Elevated again, the same process opens for termination, and the earlier watch handle sees it
  // end.
  sim::SetElevated(true);
  UniqueHandle administrator;
  ASSERT_EQ(OpenProcess(kProcessTerminate | kSynchronize, elevated_one, &administrator),
            kErrorSuccess);
  EXPECT_EQ(TerminateProcess(administrator.Get(), 1), kErrorSuccess);
  EXPECT_EQ(WaitForSingleObject(watched.Get(), 5000), kWaitObject0);
#else
  GTEST_SKIP() << "a test process cannot give its elevation up while it runs, nor start an "
                  "elevated process without asking the user";
#endif
}

TEST_F(ProcessContract, AProgramThatIsNotThereDoesNotStart) {
  StartupInfo startup;
  ProcessInformation child;
  EXPECT_EQ(CreateProcessW(L"\"" + machine_.In(L"absent.exe") + L"\" x", false, kCreateNoWindow,
                           startup, &child),
            kErrorFileNotFound);
  // A missing program leaves the process handle empty.
  EXPECT_FALSE(child.process.Valid());
}

// The prefix keeps only its first three letters ("VLAXYZ" gives names starting "VLA"), and a
// trailing backslash on the folder is not doubled. Each call makes a new empty file.
TEST_F(ProcessContract, TemporaryFileNamesAreNewEmptyFiles) {
  Path first, second;
  ASSERT_EQ(GetTempFileNameW(machine_.Sandbox(), L"VLAXYZ", &first), kErrorSuccess);
  ASSERT_EQ(GetTempFileNameW(machine_.Sandbox() + L"\\", L"VLA", &second), kErrorSuccess);
  EXPECT_NE(first, second);
  for (const Path& name : {first, second}) {
    // Everything before the last backslash must be the sandbox folder exactly.
    std::size_t slash = name.rfind(L'\\');
    EXPECT_EQ(name.substr(0, slash), machine_.Sandbox());
    EXPECT_EQ(name.substr(slash + 1, 3), L"VLA");
    std::wstring suffix = name.substr(name.size() - 4);
    EXPECT_TRUE(suffix == L".TMP" || suffix == L".tmp");
    FileStatus status;
    ASSERT_EQ(GetFileStatus(name, &status), kErrorSuccess);
    EXPECT_EQ(status.size, 0u);
  }
}

TEST_F(ProcessContract, TheModulesOwnResourcesAndTheSystemFolder) {
  const void* data = nullptr;
  std::uint32_t size = 0;
  // Resource 204 must exist in the test module with more than 1000 bytes. An absent id gives
  // kErrorResourceNameNotFound and clears both outputs.
  ASSERT_EQ(LoadOwnResource(kResourceTypeRawData, 204, &data, &size), kErrorSuccess);
  EXPECT_GT(size, 1000u);
  EXPECT_EQ(LoadOwnResource(kResourceTypeRawData, 4242, &data, &size), kErrorResourceNameNotFound);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);

  Path system = GetSystemDirectoryW();
  ASSERT_GE(system.size(), 4u);
  // The system folder is an absolute drive path such as C:\... whose last part is System32 in any
  // case.
  EXPECT_EQ(system.substr(1, 2), L":\\");
  std::wstring last = system.substr(system.rfind(L'\\') + 1);
  // ASCII-only upper-casing, so System32 and system32 both compare as SYSTEM32.
  for (wchar_t& c : last) c = static_cast<wchar_t>(c >= L'a' && c <= L'z' ? c - 32 : c);
  EXPECT_EQ(last, L"SYSTEM32");

  std::wstring text;
  // Plain ASCII text must come back unchanged after conversion from the OEM code page.
  ASSERT_EQ(OemToWide("Extracting 42%", &text), kErrorSuccess);
  EXPECT_EQ(text, L"Extracting 42%");
}

}  // namespace
