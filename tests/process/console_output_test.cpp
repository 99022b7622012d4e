// VellmoraSetup.exe is a window program: started from a terminal with a command-line mode, it
// prints what the wizard would show into the standard output it was handed (here a file, as
// "> file" from cmd gives it), in UTF-8. Natively the simulated machine's console code runs,
// under Wine the real one.

#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"
#include "support/test_machine.h"

namespace vellmora::testing {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ConsoleOutput, ARedirectedRunPrintsItsStagesLinesAndFinalMessageInUtf8) {
  TestMachine machine;
  const std::wstring missing = machine.In(L"Pacotes-ção");
  std::string output;
  ChildResult result =
      RunChildCapturingOutput(BuiltExecutable(VELLMORA_SETUP_EXE),
                              L"--install-all D: --package-source \"" + missing + L"\"",
                              machine.SimRoot(), &output);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_code, 1);
  // The folder's name as UTF-8, whatever the console's code page.
  EXPECT_TRUE(Contains(output, "] [*] Package source: the folder ")) << output;
  EXPECT_TRUE(Contains(output, "\\Pacotes-\xC3\xA7\xC3\xA3o (both packages")) << output;
  EXPECT_TRUE(Contains(output, "] Downloading the Vellmora Engine: Package 1 of 2")) << output;
  EXPECT_TRUE(output.size() >= 2 && output.ends_with(
                  "Operation failed: Vellmora Engine download failed.\r\n"))
      << output;
}

}  // namespace
}  // namespace vellmora::testing
