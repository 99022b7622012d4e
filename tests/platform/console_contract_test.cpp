// The console seam from a window program's side: handed a file as its standard output (as cmd's
// "> file" does), it writes UTF-8 there, a lone surrogate as U+FFFD and a pair as one character;
// and the elevation of the process that started it is the elevation of its parent.

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/security.h"
#include "platform/sync.h"
#include "support/child_process.h"
#include "support/test_machine.h"

#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#endif

namespace vellmora::testing {
namespace {

TEST(ConsoleContract, ARedirectedWindowProgramWritesUtf8) {
  TestMachine machine;
  std::string output;
  ChildResult result = RunChildCapturingOutput(BuiltExecutable(VELLMORA_CONSOLE_WRITER_EXE), L"",
                                               machine.SimRoot(), &output);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_code % 100, 20) << "a redirection, written without error";
  EXPECT_EQ(output,
            "redirected: a\xC3\xA7\xC3\xA3o \xE2\x9C\x94 \xEF\xBF\xBD \xF0\x9F\x98\x80\r\n");
}

// The window program, started here with a pipe as its output: 100 in its exit code when it finds
// its parent (this process) elevated.
bool ChildFindsItsParentElevated(const TestMachine& machine) {
  using namespace platform;
  UniqueHandle read_end, write_end;
  EXPECT_EQ(CreatePipe(true, &read_end, &write_end), kErrorSuccess);
  StartupInfo startup;
  startup.use_std_handles = true;
  startup.std_output = startup.std_error = write_end.Get();
  ProcessInformation child;
  const std::wstring program =
      StartableOnMachine(VELLMORA_CONSOLE_WRITER_EXE, machine, L"console-writer.exe");
  EXPECT_EQ(CreateProcessW(L"\"" + program + L"\"", true, kCreateNoWindow, startup, &child),
            kErrorSuccess);
  write_end.Reset();
  EXPECT_EQ(WaitForSingleObject(child.process.Get(), 20000), kWaitObject0);
  std::uint32_t exit_code = 0;
  EXPECT_EQ(GetExitCodeProcess(child.process.Get(), &exit_code), kErrorSuccess);
  EXPECT_EQ(exit_code % 100, 20u) << "the pipe is its output";
  return exit_code >= 100;
}

TEST(ConsoleContract, AChildSeesThisProcesssElevationAsItsParents) {
  TestMachine machine;
  bool elevated = false;
  ASSERT_EQ(platform::GetTokenElevation(&elevated), platform::kErrorSuccess);
  EXPECT_EQ(ChildFindsItsParentElevated(machine), elevated);
#if VELLMORA_PLATFORM_SIM
  sim::SetElevated(!elevated);
  EXPECT_EQ(ChildFindsItsParentElevated(machine), !elevated);
#endif
}

}  // namespace
}  // namespace vellmora::testing
