// The console seam from a window program's side: handed a file as its standard output (as cmd's
// "> file" does), it writes UTF-8 there, a lone surrogate as U+FFFD and a pair as one character.

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/test_machine.h"

namespace vellmora::testing {
namespace {

TEST(ConsoleContract, ARedirectedWindowProgramWritesUtf8) {
  TestMachine machine;
  std::string output;
  ChildResult result = RunChildCapturingOutput(BuiltExecutable(VELLMORA_CONSOLE_WRITER_EXE), L"",
                                               machine.SimRoot(), &output);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_code, 20) << "a redirection, written without error";
  EXPECT_EQ(output,
            "redirected: a\xC3\xA7\xC3\xA3o \xE2\x9C\x94 \xEF\xBF\xBD \xF0\x9F\x98\x80\r\n");
}

}  // namespace
}  // namespace vellmora::testing
