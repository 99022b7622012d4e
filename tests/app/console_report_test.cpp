// A command-line run on its terminal: the same lines, stages, progress and final message as the
// wizard, through the simulated machine's console (captured here). The executable itself, with
// the real console code under Wine, is in tests/process/console_output_test.cpp.

#include "base/console_report.h"

#include <regex>

#include "base/installer_engine.h"
#include "base/progress_report.h"
#include "app_test.h"

namespace vellmora::testing {
namespace {

#if VELLMORA_PLATFORM_SIM

// The clock beside each line, which the test cannot know, as "[T]".
std::string WithoutClocks(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\[\d{2}:\d{2}:\d{2}\])"), "[T]");
}

class ConsoleReportTest : public AppTest {
 protected:
  ~ConsoleReportTest() override { sim::ResetConsole(); }

  void Attach(platform::ConsoleKind kind) {
    sim::CaptureConsole(kind, &output_);
    report_.emplace(AttachTrustedConsole());
    engine_.console = &*report_;
  }

  InstallerEngine engine_;
  std::string output_;
  std::optional<ConsoleReport> report_;
};

TEST_F(ConsoleReportTest, OnAConsoleTheProgressLineIsRedrawnInPlaceBelowTheLog) {
  Attach(platform::ConsoleKind::kConsole);
  ReportStage(engine_, "Downloading the Vellmora Engine", "Package 1 of 2");
  engine_.SetProgressRange(0.0f, 0.5f);
  engine_.SetProgress(0.5f);
  engine_.SetProgress(0.501f);  // still 25 %: nothing to redraw
  ReportLog(engine_, "[+] Instalação verificada ✔");
  ReportStage(engine_, "Downloading the Vellmora Engine", "Package 1 of 2");  // no change
  ReportFinish(engine_, true, "Vellmora is installed.");

  const std::string blank = "\r" + std::string(38, ' ') + "\r";
  const std::string at_0 = "\r[..............................]   0%";
  const std::string at_25 = "\r[#######.......................]  25%";
  const std::string at_50 = "\r[###############...............]  50%";
  EXPECT_EQ(WithoutClocks(output_),
            "[T] Downloading the Vellmora Engine: Package 1 of 2\r\n" + at_0 + at_25 + blank +
                "[T] [+] Instalação verificada ✔\r\n" + at_25 + at_50 + blank +
                "Completed: Vellmora is installed.\r\n");
}

TEST_F(ConsoleReportTest, RedirectedTheProgressIsALineAtEachTenthAndTheTextIsUtf8) {
  Attach(platform::ConsoleKind::kRedirected);
  for (float fraction : {0.05f, 0.12f, 0.19f, 0.31f}) engine_.SetProgress(fraction);
  // An undecodable byte reaches the file as U+FFFD, never as a broken sequence.
  ReportLog(engine_, "Pasta D:\\Pacotes-ção \xff ✔");
  ReportFinish(engine_, false, "Vellmora Engine download failed.");

  EXPECT_EQ(WithoutClocks(output_),
            "Progress: 0%\r\nProgress: 10%\r\nProgress: 30%\r\n"
            "[T] Pasta D:\\Pacotes-\xC3\xA7\xC3\xA3o \xEF\xBF\xBD \xE2\x9C\x94\r\n"
            "Operation failed: Vellmora Engine download failed.\r\n");
}

TEST_F(ConsoleReportTest, WithoutATerminalNothingIsAttachedOrPrinted) {
  sim::CaptureConsole(platform::ConsoleKind::kNone, &output_);
  AttachConsoleReport(engine_);
  EXPECT_EQ(engine_.console, nullptr);
  ReportLog(engine_, "[*] Step 1/4");
  engine_.SetProgress(0.5f);
  ReportFinish(engine_, true, "done");
  EXPECT_EQ(output_, "");
}

struct ParentCase {
  const char* name;
  bool parent_elevated;
  platform::ConsoleKind offered;   // what the process could print to
  platform::ConsoleKind attached;  // what it prints to
};

class ConsoleParentTest : public ConsoleReportTest,
                          public ::testing::WithParamInterface<ParentCase> {};

// Attached to an unelevated parent's console, the elevated installer would end half-way when
// that console's window is closed: it prints only to output handed down to it.
TEST_P(ConsoleParentTest, OnlyAnElevatedParentsConsoleIsAttached) {
  sim::SetTerminalElevated(GetParam().parent_elevated);
  sim::CaptureConsole(GetParam().offered, &output_);
  EXPECT_EQ(AttachTrustedConsole(), GetParam().attached);
  const bool printed = platform::WriteConsoleW(L"line\r\n") == platform::kErrorSuccess;
  EXPECT_EQ(printed, GetParam().attached != platform::ConsoleKind::kNone);
  EXPECT_EQ(output_, printed ? "line\r\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Parents, ConsoleParentTest,
    ::testing::Values(
        ParentCase{"UnelevatedConsole", false, platform::ConsoleKind::kConsole,
                   platform::ConsoleKind::kNone},
        ParentCase{"UnelevatedRedirection", false, platform::ConsoleKind::kRedirected,
                   platform::ConsoleKind::kRedirected},
        ParentCase{"ElevatedConsole", true, platform::ConsoleKind::kConsole,
                   platform::ConsoleKind::kConsole},
        ParentCase{"ElevatedRedirection", true, platform::ConsoleKind::kRedirected,
                   platform::ConsoleKind::kRedirected}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

#endif

}  // namespace
}  // namespace vellmora::testing
