// VellmoraSetup.exe is a window program: started from a terminal with a command-line mode, it
// prints what the wizard would show into the standard output it was handed (here a file, as
// "> file" from cmd gives it), in UTF-8, and closes with its exit code. Natively the simulated
// machine's console code runs, under Wine the real one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_machine.h"

namespace vellmora::testing {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The last line of the output, without its line end.
std::string LastLine(const std::string& output) {
  std::string text = output;
  if (text.size() >= 2 && text.ends_with("\r\n")) text.resize(text.size() - 2);
  std::size_t at = text.rfind("\r\n");
  return at == std::string::npos ? text : text.substr(at + 2);
}

struct ConsoleCase {
  const char* name;
  std::wstring arguments;  // after the mode; {source} is replaced by a missing folder
  int exit_code;
  std::vector<std::string> parts;  // each must stand in the output
};

class ConsoleOutput : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleOutput, ARedirectedRunPrintsWhatTheWizardWouldShowAndItsExitCode) {
  const ConsoleCase& c = GetParam();
  TestMachine machine;
  std::wstring arguments = c.arguments;
  const std::wstring placeholder = L"{source}";
  if (std::size_t at = arguments.find(placeholder); at != std::wstring::npos) {
    arguments.replace(at, placeholder.size(), machine.In(L"Pacotes-ção"));
  }
  std::string output;
  ChildResult result = RunChildCapturingOutput(BuiltExecutable(VELLMORA_SETUP_EXE), arguments,
                                               machine.SimRoot(), &output);
  ASSERT_TRUE(result.started);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_code, c.exit_code);
  for (const std::string& part : c.parts) EXPECT_TRUE(Contains(output, part)) << part << "\n" << output;
  const std::string last = LastLine(output);
  EXPECT_EQ(last.rfind("Exit code " + std::to_string(c.exit_code) + "; the installation log is ", 0),
            0u)
      << output;
  EXPECT_TRUE(last.ends_with("\\Vellmora-Instalacao.txt")) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ConsoleOutput,
    ::testing::Values(
        // The folder's name arrives as UTF-8, whatever the console's code page.
        ConsoleCase{"AFailedInstallation",
                    L"--install-all D: --package-source \"{source}\"",
                    1,
                    {"] [*] Package source: the folder ", "\\Pacotes-\xC3\xA7\xC3\xA3o (both packages",
                     "] Copying the Vellmora Engine: Package 1 of 2 - copying it from the "
                     "package folder...",
                     "\r\nOperation failed: Vellmora Engine download failed.\r\nExit code 1; "}},
        // Nothing runs: the exit code is the one line.
        ConsoleCase{"ARejectedDrive", L"--install-all E:", 15, {}}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
}  // namespace vellmora::testing
