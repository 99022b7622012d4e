/*
 * Runs the embedded archive tool through the engine and checks what it leaves behind: the resource
 * bytes it writes to disk, the files it extracts, the engine's progress inside the band a caller
 * passes, and the lines it logs on success, failure, start errors, heartbeats and timeouts.
 * ArchiveToolTest builds real archives with the tool through RunCaptured. The clock-bound cases
 * run the child at ChildToolPath instead, whose commands (progress, sleep, exit) shape each run.
 * Each test calls NewLogLines before a run, so the next call returns only that run's lines.
 */
#include "package/archive_tool.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "base/run_captured.h"
#include "base/text.h"
#include "package/archive_run_limits.h"
#include "package/package_test.h"
#include "platform/files.h"
#include "platform/resources.h"

namespace vellmora::testing {
namespace {

class ArchiveToolTest : public PackageTest {
 protected:
  // A 7z archive holding hello.txt, made by the real tool.
  std::wstring MakeArchive(const std::wstring& tool) {
    platform::Path source = machine_.In(L"hello.txt");
    EXPECT_TRUE(WriteTestFile(source, "Ola, Vellmora"));
    platform::Path archive = machine_.In(L"hello.7z");
    std::uint32_t exit_code = 0;
    std::string output;
    // -bso0 and -bsp0 silence the tool's standard and progress output. On failure, whatever it
    // printed is shown beside the exit code.
    EXPECT_TRUE(RunCaptured(engine_,
                            QuoteArgument(tool) + L" a " + QuoteArgument(archive) + L" " +
                                QuoteArgument(source) + L" -bso0 -bsp0",
                            60000, &exit_code, &output));
    EXPECT_EQ(exit_code, 0u) << output;
    return archive;
  }

  float Progress() { return engine_.TakeSnapshot().progress; }
};

TEST_F(ArchiveToolTest, ResourcesAreWrittenWholeAndAMissingOneWritesNothing) {
  for (int id : {kArchiveToolResource, kArchiveLibraryResource, kArchiveLicenceResource}) {
    SCOPED_TRACE(id);
    const void* data = nullptr;
    std::uint32_t size = 0;
    // Each resource is loaded straight from the module for comparison. The target first holds
    // longer text, so an equal result shows the file is cut to the resource's size rather than
    // written over in place.
    ASSERT_EQ(platform::LoadOwnResource(platform::kResourceTypeRawData, id, &data, &size), 0u);
    ASSERT_GT(size, 0u);
    platform::Path target = machine_.In(L"resource-" + std::to_wstring(id));
    ASSERT_TRUE(WriteTestFile(target, "an older, longer content than the licence could ever be"));
    ASSERT_TRUE(WriteResourceToFile(engine_, id, target));
    std::string written;
    ASSERT_TRUE(ReadTestFile(target, &written));
    EXPECT_EQ(written, std::string(static_cast<const char*>(data), size));
  }
  std::string licence;
  ASSERT_TRUE(ReadTestFile(machine_.In(L"resource-204"), &licence));
  EXPECT_NE(licence.find("GNU LGPL"), std::string::npos);

  platform::Path kept = machine_.In(L"kept.txt");
  ASSERT_TRUE(WriteTestFile(kept, "kept"));
  // An id with no resource returns false and leaves an existing file unchanged and a new path
  // uncreated. A target whose folders are missing fails too.
  EXPECT_FALSE(WriteResourceToFile(engine_, 299, kept));
  std::string content;
  ASSERT_TRUE(ReadTestFile(kept, &content));
  EXPECT_EQ(content, "kept") << "a missing resource leaves the target alone";
  EXPECT_FALSE(WriteResourceToFile(engine_, 299, machine_.In(L"never.txt")));
  EXPECT_EQ(platform::GetFileAttributesW(machine_.In(L"never.txt")),
            platform::kInvalidFileAttributes);
  EXPECT_FALSE(
      WriteResourceToFile(engine_, kArchiveToolResource, machine_.In(L"no\\such\\7z.exe")));
}

TEST_F(ArchiveToolTest, ExtractsWithProgressIntoItsBand) {
  std::wstring tool = WriteArchiveTool();
  std::wstring archive = MakeArchive(tool);
  platform::Path destination = machine_.In(L"out");
  NewLogLines();
  // Band 0.1 to 0.5: the bar must end at 0.5. The log must open with the operation, archive and
  // destination, and close with the label's completion line.
  engine_.SetProgress(0.0f);
  ASSERT_TRUE(RunArchiveTool(engine_, tool, L"x", archive, destination, 0.1f, 0.5f,
                             "Extracting the test package"));
  std::string extracted;
  ASSERT_TRUE(ReadTestFile(destination + L"\\hello.txt", &extracted));
  EXPECT_EQ(extracted, "Ola, Vellmora");
  EXPECT_NEAR(Progress(), 0.5f, 1e-4);
  std::vector<std::string> lines = NewLogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Archive operation: x | archive=" + ToUtf8(archive) +
                               " | destination=" + ToUtf8(destination) + ".");
  EXPECT_EQ(lines.back(), "[+] Extracting the test package completed.");

  // Again without a band: no progress, no completion line; -aoa overwrites.
  engine_.SetProgress(0.25f);
  // A start of -1 means no band. Progress stays at 0.25, and the operation line is the only one
  // logged.
  ASSERT_TRUE(RunArchiveTool(engine_, tool, L"x", archive, destination, -1.0f, 1.0f, "Quiet"));
  EXPECT_NEAR(Progress(), 0.25f, 1e-4);
  lines = NewLogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Archive operation: x | archive=" + ToUtf8(archive) +
                          " | destination=" + ToUtf8(destination) + ".");
}

// The real tool prints its percentages only while a run lasts (every fifth of a second or so), and
// not at all with -bd; an archive that is slow to unpack (PPMd over text that barely compresses)
// shows them being read before the end, as milestone lines.
TEST_F(ArchiveToolTest, TheRealToolsPercentagesAreReadWhileItRuns) {
  std::wstring tool = WriteArchiveTool();
  // A fixed seed builds the same archive on every run.
  std::mt19937 random(18);
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text(3 * 1024 * 1024, '\n');
  for (std::size_t at = 0; at < text.size(); ++at) {
    // 3 MiB drawn from the 64 characters of kDigits, with a newline kept at every 77th byte
    // (indices 76, 153, ...), so each line holds 76 characters.
    if (at % 77 != 76) text[at] = kDigits[random() % 64];
  }
  platform::Path source = machine_.In(L"slow.txt");
  ASSERT_TRUE(WriteTestFile(source, text));
  platform::Path archive = machine_.In(L"slow.7z");
  std::uint32_t exit_code = 0;
  std::string output;
  ASSERT_TRUE(RunCaptured(engine_,
                          QuoteArgument(tool) + L" a -m0=PPMd -mx9 " + QuoteArgument(archive) +
                              L" " + QuoteArgument(source) + L" -bso0 -bsp0",
                          60000, &exit_code, &output));
  ASSERT_EQ(exit_code, 0u) << output;

  NewLogLines();
  ASSERT_TRUE(RunArchiveTool(engine_, tool, L"x", archive, machine_.In(L"out"), 0.0f, 1.0f,
                             "Unpacking slowly"));
  std::vector<std::string> lines = NewLogLines();
  // The 25% milestone must appear among the lines, which shows the output was read while the tool
  // ran. Only the completion line's place, last, is fixed.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[*] Unpacking slowly: 25%."), lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_EQ(lines.back(), "[+] Unpacking slowly completed.");
}

TEST_F(ArchiveToolTest, AFailureLogsTheExitCodeAndTheToolsOwnWordsOnOneLine) {
  std::wstring tool = WriteArchiveTool();
  platform::Path broken = machine_.In(L"broken.7z");
  ASSERT_TRUE(WriteTestFile(broken, std::string(600, 'x')));
  struct Mode {
    float start;
    float end;
  };
  // Equal start and end, 0.5 and 0.5, is the run without progress. Both modes must log the same
  // three lines: the operation without a destination part, the exit code, and the tail flattened
  // to one line.
  for (Mode mode : {Mode{0.0f, 1.0f}, Mode{0.5f, 0.5f}}) {
    SCOPED_TRACE(mode.start == mode.end ? "without progress" : "with progress");
    NewLogLines();
    EXPECT_FALSE(RunArchiveTool(engine_, tool, L"t", broken, L"", mode.start, mode.end, "Test"));
    std::vector<std::string> lines = NewLogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Archive operation: t | archive=" + ToUtf8(broken) + ".");
    EXPECT_EQ(lines[1], "Embedded archive tool failed with exit code 2.");
    EXPECT_EQ(lines[2].rfind("Archive tool output tail: ", 0), 0u);
    EXPECT_NE(lines[2].find("Cannot open the file as"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].find_first_of("\r\n\t"), std::string::npos);
  }
}

TEST_F(ArchiveToolTest, AToolThatCannotStartSaysSo) {
  platform::Path missing = machine_.In(L"7z.exe");
  NewLogLines();
  EXPECT_FALSE(RunArchiveTool(engine_, missing, L"x", machine_.In(L"a.7z"), L"", 0.0f, 1.0f, "X"));
  std::vector<std::string> lines = NewLogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Could not start the embedded archive tool (Windows error 2).");
  // With a band the message says the tool could not start; with a start of -1 it says the tool
  // could not run. Both carry the same error number.
  EXPECT_FALSE(RunArchiveTool(engine_, missing, L"x", machine_.In(L"a.7z"), L"", -1.0f, 1.0f, "X"));
  lines = NewLogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Could not run the embedded archive tool (Windows error 2).");
}

TEST_F(ArchiveToolTest, ProgressHeartbeatAndTimeLimitFollowTheClock) {
  std::wstring child = ChildToolPath();
  // Only the second and third fields vary here. 400 spaces the heartbeats in the sleep run and 500
  // bounds the stuck run, while 60000 keeps each out of the way elsewhere.
  ArchiveRunLimits quick{50, 400, 60000};

  NewLogLines();
  ASSERT_TRUE(RunArchiveToolWithLimits(engine_, child, L"progress 100 5 30 100", L"a.rar", L"",
                                       0.0f, 1.0f, "Unpacking",
                                       ArchiveRunLimits{50, 60000, 60000}));
  std::vector<std::string> lines = NewLogLines();
  // With the heartbeat pushed out, only the 25, 50 and 75 percent milestones and the completion
  // line appear, and the bar ends at the band's end.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Archive operation: progress 100 5 30 100 | archive=a.rar.",
                                      "[*] Unpacking: 25%.", "[*] Unpacking: 50%.",
                                      "[*] Unpacking: 75%.", "[+] Unpacking completed."}));
  EXPECT_NEAR(Progress(), 1.0f, 1e-4);

  ASSERT_TRUE(RunArchiveToolWithLimits(engine_, child, L"sleep 1500", L"a.rar", L"", 0.0f, 1.0f,
                                       "Waiting", quick));
  lines = NewLogLines();
  auto heartbeats = std::count(lines.begin(), lines.end(), "[*] Waiting is still running...");
  // A sleep of 1500 against a spacing of 400 spans 3.75 intervals, so about three lines. The
  // bounds 2 to 4 leave room for timing.
  EXPECT_GE(heartbeats, 2);
  EXPECT_LE(heartbeats, 4);

  // An empty label keeps the heartbeat and completion lines out, never the failure lines.
  ASSERT_FALSE(
      RunArchiveToolWithLimits(engine_, child, L"exit 7", L"a.rar", L"", 0.0f, 1.0f, "", quick));
  EXPECT_EQ(NewLogLines(),
            (std::vector<std::string>{"Archive operation: exit 7 | archive=a.rar.",
                                      "Embedded archive tool failed with exit code 7."}));

  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(RunArchiveToolWithLimits(engine_, child, L"sleep 30000", L"a.rar", L"", 0.0f, 1.0f,
                                        "Stuck", ArchiveRunLimits{50, 60000, 500}));
  // A limit of 500 against a sleep of 30000 must end the run well inside 10 s. The failure line
  // keeps its wording whatever limit was passed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  lines = NewLogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Archive operation timed out after one hour.");
}

TEST_F(ArchiveToolTest, TheOutputTailIsOneLineOfItsLast2048Bytes) {
  std::string text;
  for (int i = 0; text.size() < 5000; ++i) text += "line " + std::to_string(i) + "\r\n\t";
  NewLogLines();
  LogArchiveOutputTail(engine_, text);
  LogArchiveOutputTail(engine_, "");
  std::vector<std::string> lines = NewLogLines();
  ASSERT_EQ(lines.size(), 1u);
  // Only the last 2048 bytes appear, with each CR, LF or tab turned into a space so the length
  // holds. The empty call adds no line.
  std::string expected = text.substr(text.size() - 2048);
  for (char& c : expected) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  EXPECT_EQ(lines[0], "Archive tool output tail: " + expected);
}

}  // namespace
}  // namespace vellmora::testing
