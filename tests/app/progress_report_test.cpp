/*
 * Checks the reporting functions, which write each report as a timestamped line in the install log
 * file under ProgramData and also as a line in the engine's visible log. LogCursor, made before
 * the reports, returns what was appended after it. InstallLog::Instance is shared across tests and
 * cases, so cases that change the log location call ForgetLocation to have the next report resolve
 * it again. The simulated-machine tests plant junctions, user-made folders and hard links, or
 * inject create and flush faults. They check that the log is set aside or falls back to TEMP, and
 * that no other file or folder is written.
 */
#include "base/progress_report.h"

#include <functional>
#include <regex>

#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/text.h"
#include "support/ordinary_user.h"
#include "app_test.h"
#include "platform/files.h"
#include "platform/paths.h"

#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#endif

namespace vellmora::testing {
namespace {

class ProgressReportTest : public AppTest {
 protected:
  // Each test gets a new engine, so its visible log and progress start empty.
  InstallerEngine engine_;
};

TEST_F(ProgressReportTest, FirstLineCreatesTheLogWithItsPrefix) {
  platform::Path program_data;
  ASSERT_EQ(platform::SHGetKnownFolderPath(platform::KnownFolder::kProgramData, false,
                                           &program_data),
            0u);
  LogCursor log;
  ReportLog(engine_, "[*] Checking the destination.");
  std::string text = log.NewText();
  // The file line is a bracketed date, time with milliseconds and pid, then "LOG: " and CRLF.
  // regex_match requires the new text to be exactly this one line.
  std::regex line(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} pid=\d+\] )"
                  R"(LOG: \[\*\] Checking the destination\.\r\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
  EXPECT_EQ(InstallLog::Instance().CurrentPath(),
            program_data + L"\\Vellmora-Installer\\Logs\\Vellmora-Instalacao.txt");
  InstallerSnapshot snapshot = engine_.TakeSnapshot();
  ASSERT_EQ(snapshot.log_lines.size(), 1u);
  EXPECT_EQ(snapshot.log_lines[0], "[*] Checking the destination.");
  // The visible log keeps the time apart from the text, as [hh:mm:ss].
  EXPECT_TRUE(std::regex_match(snapshot.log_times[0], std::regex(R"(\[\d{2}:\d{2}:\d{2}\])")));
}

// Anyone may create folders in ProgramData before the installer runs. A log folder someone else
// made (a junction, a folder of theirs, or a junction at its Logs) is set aside without being
// entered and made anew, so that the log goes on where it belongs and nothing reaches their folder.
TEST_F(ProgressReportTest, ALogFolderSomeoneElseMadeIsSetAsideAndTheLogGoesOn) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  platform::Path program_data;
  ASSERT_EQ(platform::SHGetKnownFolderPath(platform::KnownFolder::kProgramData, false,
                                           &program_data),
            0u);
  const platform::Path installer = program_data + L"\\Vellmora-Installer";
  const platform::Path logs = installer + L"\\Logs";
  const platform::Path elsewhere = machine_.In(L"elsewhere");
  enum Plant { kInstallerJunction, kInstallerFolder, kLogsJunction };
  struct Case {
    const char* what;
    Plant plant;
    platform::Path set_aside_from;
  };
  // set_aside_from is the folder the case expects to be renamed: the installer folder for the
  // first two plants, Logs for the third.
  for (const Case& test : {Case{"a junction at the installer folder", kInstallerJunction, installer},
                           Case{"an installer folder of a user's", kInstallerFolder, installer},
                           Case{"a junction at Logs", kLogsJunction, logs}}) {
    SCOPED_TRACE(test.what);
    RemoveTestTree(installer);
    RemoveTestTree(elsewhere);
    ASSERT_TRUE(MakeTestDirectories(elsewhere));
    if (test.plant == kLogsJunction) {
      ASSERT_TRUE(MakeTestDirectories(installer));  // an earlier run's
    }
    // The plants are made without elevation so they belong to an ordinary user; elevation comes
    // back before the log is used.
    sim::SetElevated(false);
    if (test.plant == kInstallerFolder) {
      ASSERT_TRUE(MakeTestDirectories(logs));
      ASSERT_TRUE(WriteTestFile(logs + L"\\Vellmora-Instalacao.txt", "theirs\r\n"));
    } else {
      ASSERT_EQ(platform::CreateJunction(test.set_aside_from, elsewhere), 0u);
    }
    sim::SetElevated(true);
    // Without this the log would reuse the location found in an earlier case and never meet the
    // new plant.
    InstallLog::Instance().ForgetLocation();

    ReportLog(engine_, "goes on");
    EXPECT_EQ(InstallLog::Instance().CurrentPath(), logs + L"\\Vellmora-Instalacao.txt");
    std::string text;
    ASSERT_TRUE(ReadTestFile(logs + L"\\Vellmora-Instalacao.txt", &text));
    std::vector<platform::DirectoryEntry> entries;
    // The set-aside folder is found in the parent by the ".set-aside-" part of its name.
    ASSERT_EQ(platform::ListDirectory(ParentPath(test.set_aside_from), &entries), 0u);
    platform::Path aside;
    for (const platform::DirectoryEntry& entry : entries) {
      if (entry.name.find(L".set-aside-") != std::wstring::npos) {
        aside = JoinPath(ParentPath(test.set_aside_from), entry.name);
      }
    }
    ASSERT_FALSE(aside.empty());
    EXPECT_NE(text.find("Recovery notice: " + ToUtf8(test.set_aside_from) +
                        ", which someone else made before the installer (a link, or a folder no "
                        "administrator owns), was set aside as " + ToUtf8(aside) +
                        " without being entered, and made anew.\r\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("LOG: goes on\r\n"), std::string::npos) << text;
    // The user's "theirs" line never appears, so the log file was made anew and not appended to.
    EXPECT_EQ(text.find("theirs"), std::string::npos);
    entries.clear();
    ASSERT_EQ(platform::ListDirectory(elsewhere, &entries), 0u);
    EXPECT_TRUE(entries.empty()) << "nothing may be created through the junction";
    // The remade folder grants the machine's users read access but not write access.
    EXPECT_FALSE(sim::EffectiveAccess(test.set_aside_from, sim::MachineUserSid()).write);
    EXPECT_TRUE(sim::EffectiveAccess(test.set_aside_from, sim::MachineUserSid()).read);
    RemoveTestTree(aside);
  }
  RemoveTestTree(installer);
#endif
}

// A repeated stage writes its file line each time but adds one visible line. An empty detail drops
// " | " from the file line and ": " from the visible one.
TEST_F(ProgressReportTest, RepeatedStageWritesTwiceShowsOnce) {
  LogCursor log;
  ReportStage(engine_, "Step 1/4: Downloading", "Engine package");
  ReportStage(engine_, "Step 1/4: Downloading", "Engine package");
  ReportStage(engine_, "Step 2/4: Checking", "");
  std::vector<std::string> lines = log.NewLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "STAGE: Step 1/4: Downloading | Engine package");
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_EQ(lines[2], "STAGE: Step 2/4: Checking");
  InstallerSnapshot snapshot = engine_.TakeSnapshot();
  ASSERT_EQ(snapshot.log_lines.size(), 2u);
  EXPECT_EQ(snapshot.log_lines[0], "Step 1/4: Downloading: Engine package");
  EXPECT_EQ(snapshot.log_lines[1], "Step 2/4: Checking");
  EXPECT_EQ(snapshot.stage_title, "Step 2/4: Checking");
  EXPECT_EQ(snapshot.stage_detail, "");
}

TEST_F(ProgressReportTest, VisibleLogKeepsTheNewest200) {
  for (int i = 1; i <= 250; ++i) ReportLog(engine_, "line " + std::to_string(i));
  InstallerSnapshot snapshot = engine_.TakeSnapshot();
  ASSERT_EQ(snapshot.log_lines.size(), 200u);
  ASSERT_EQ(snapshot.log_times.size(), 200u);
  EXPECT_EQ(snapshot.log_lines.front(), "line 51");
  EXPECT_EQ(snapshot.log_lines.back(), "line 250");
}

struct FinishCase {
  bool chained;
  bool restart;
  bool success;
  const char* title;
  bool busy_after;
};

TEST_F(ProgressReportTest, FinishSetsTheFinalStateOfTheTable) {
  // A chained finish stays busy and picks its title by success. An unchained finish with a restart
  // pending shows "Restart required" either way. Otherwise the title is Completed or Operation
  // failed.
  const FinishCase cases[] = {
      {true, false, true, "Preparing the next installation step", true},
      {true, true, false, "Recovering the previous installation", true},
      {false, true, true, "Restart required", false},
      {false, true, false, "Restart required", false},
      {false, false, true, "Completed", false},
      {false, false, false, "Operation failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    engine_.BeginOperation("Testing");
    engine_.SetChained(c.chained);
    if (c.restart) {
      std::lock_guard<std::mutex> guard(engine_.lock);
      engine_.view.restart_required = true;
    }
    ReportFinish(engine_, c.success, "done");
    InstallerSnapshot snapshot = engine_.TakeSnapshot();
    EXPECT_EQ(snapshot.stage_title, c.title);
    EXPECT_EQ(snapshot.busy, c.busy_after);
    EXPECT_EQ(snapshot.last_succeeded, c.success);
    EXPECT_EQ(snapshot.stage_detail, "done");
  }
}

// The percentage is truncated: 0.999 prints as 99%, not 100%. A failure leaves the bar at 0.999,
// while a success moves it to the band end, 0.6 here.
TEST_F(ProgressReportTest, FinishLineCarriesStageAndTruncatedPercentage) {
  engine_.BeginOperation("Testing");
  ReportStage(engine_, "Step 4/4: Pie64", "");
  engine_.SetProgress(0.999f);
  LogCursor log;
  ReportFinish(engine_, false, "The Pie64 instance could not be registered.");
  std::vector<std::string> lines = log.NewLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "FINISH ERROR: The Pie64 instance could not be registered. | stage=Step 4/4: Pie64 | "
            "progress=99%");
  InstallerSnapshot snapshot = engine_.TakeSnapshot();
  EXPECT_NEAR(snapshot.progress, 0.999f, 1e-5f) << "a failure leaves the bar where it was";

  engine_.BeginOperation("Testing");
  engine_.SetProgressRange(0.2f, 0.6f);
  ReportFinish(engine_, true, "ok");
  EXPECT_FLOAT_EQ(engine_.TakeSnapshot().progress, 0.6f) << "success fills the band";
}

// A finish message equal to the last visible line is not shown again. An empty message is not
// shown at all but still gives a FINISH line with empty text.
TEST_F(ProgressReportTest, FinishDoesNotRepeatTheLastVisibleLineNorShowAnEmptyMessage) {
  engine_.BeginOperation("Testing");
  ReportLog(engine_, "Same text.");
  ReportFinish(engine_, false, "Same text.");
  EXPECT_EQ(engine_.TakeSnapshot().log_lines.size(), 1u);

  engine_.BeginOperation("Testing");
  LogCursor log;
  ReportFinish(engine_, true, "");
  EXPECT_TRUE(engine_.TakeSnapshot().log_lines.empty());
  std::vector<std::string> lines = log.NewLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("FINISH SUCCESS:  | stage=Testing | progress=0%", 0), 0u) << lines[0];
}

TEST_F(ProgressReportTest, LogWriteFailuresFallBackToTemp) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  ReportLog(engine_, "first");
  platform::Path primary = InstallLog::Instance().CurrentPath();
  // The next create of the primary log fails, so "second" goes to the file in TEMP and the log's
  // current path switches there.
  sim::InjectFault({"create_file", L"*\\Logs\\Vellmora-Instalacao.txt", 1,
                    platform::kErrorSharingViolation});
  platform::Path fallback = platform::GetTempPathW() + L"Vellmora-Instalacao.txt";
  LogCursor log(fallback);
  ReportLog(engine_, "second");
  EXPECT_EQ(InstallLog::Instance().CurrentPath(), fallback);
  EXPECT_NE(log.NewText().find("LOG: second\r\n"), std::string::npos);
  EXPECT_NE(primary, fallback);
#endif
}

// Lines known together are appended and flushed as one: the flush after them is the log's next
// one, so a failing second flush moves only the line after them to the fallback.
TEST_F(ProgressReportTest, LinesKnownTogetherAreOneAppendInOrder) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  ReportLog(engine_, "first");
  const platform::Path primary = InstallLog::Instance().CurrentPath();
  LogCursor log(primary);
  // The three diagnostics and "after" all reach the primary file in order. Only "after" is written
  // again to the fallback, which becomes the current path.
  sim::InjectFault({"flush", L"*\\Logs\\Vellmora-Instalacao.txt", 2, platform::kErrorDiskFull});
  const platform::Path fallback = platform::GetTempPathW() + L"Vellmora-Instalacao.txt";
  LogCursor fallback_log(fallback);
  WriteDiagnostics({"ACL [a]: one.", "ACL [b]: two.", "ACL [c]: three."});
  WriteDiagnostic("after");
  sim::ClearFaults();
  const std::string prefix = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} pid=\d+\] )";
  const std::string text = log.NewText();
  EXPECT_TRUE(std::regex_match(text, std::regex(prefix + R"(ACL \[a\]: one\.\r\n)" + prefix +
                                                R"(ACL \[b\]: two\.\r\n)" + prefix +
                                                R"(ACL \[c\]: three\.\r\n)" +
                                                // written before its flush failed
                                                prefix + "after\r\n")))
      << text;
  EXPECT_TRUE(std::regex_match(fallback_log.NewText(), std::regex(prefix + "after\r\n")));
  EXPECT_EQ(InstallLog::Instance().CurrentPath(), fallback);
#endif
}

// The fallback lies in the user's TEMP: what the user plants at its name or in place of TEMP
// never has the elevated log write into another file.
TEST_F(ProgressReportTest, APlantAtTheFallbackLogLeavesItsTargetAsItWas) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  // Appending "x" and taking the parent gives the TEMP folder without its trailing separator.
  const platform::Path temp = ParentPath(platform::GetTempPathW() + L"x");
  const platform::Path fallback = JoinPath(temp, L"Vellmora-Instalacao.txt");
  const platform::Path bait_folder = machine_.In(L"Elsewhere");
  const platform::Path bait = JoinPath(bait_folder, L"precious.txt");
  ASSERT_TRUE(MakeTestDirectories(bait_folder));
  struct Plant {
    const char* kind;
    std::function<platform::Win32Error()> make;
  };
  // The first plant makes the fallback name a second name of the bait file. The second moves TEMP
  // aside and puts a junction to the bait folder in its place.
  const Plant plants[] = {
      {"a second name of another file at the log's name",
       [&] { return platform::CreateHardLinkW(fallback, bait); }},
      {"TEMP is a junction",
       [&] {
         platform::Win32Error error = platform::MoveFileExW(temp, temp + L".moved", 0);
         // The junction is made only if the move succeeded; otherwise the move's error is returned
         // and fails the assertion.
         return error ? error : platform::CreateJunction(temp, bait_folder);
       }},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.kind);
    ASSERT_TRUE(WriteTestFile(bait, "someone else's"));
    // "first" goes to the primary log, so only "second" is pushed to the fallback by the injected
    // fault.
    ReportLog(engine_, "first");
    // The plant is made as the ordinary user, after removing any fallback file an earlier case
    // left.
    ASSERT_EQ(AsOrdinaryUser([&] {
                platform::DeleteFileW(fallback);
                return plant.make();
              }),
              platform::kErrorSuccess);
    sim::InjectFault({"create_file", L"*\\Logs\\Vellmora-Instalacao.txt", 1,
                      platform::kErrorSharingViolation});
    ReportLog(engine_, "second");
    std::string content;
    ASSERT_TRUE(ReadTestFile(bait, &content));
    EXPECT_EQ(content, "someone else's");
    std::vector<platform::DirectoryEntry> entries;
    ASSERT_EQ(platform::ListDirectory(bait_folder, &entries), platform::kErrorSuccess);
    // The bait folder must still hold only precious.txt.
    EXPECT_EQ(entries.size(), 1u) << "a log made through the junction";
    // Undoes the plant as the ordinary user and restores TEMP if it was moved aside, so the next
    // case starts from the real TEMP.
    AsOrdinaryUser([&] {
      platform::DeleteFileW(fallback);
      if (platform::GetFileAttributesW(temp + L".moved") != platform::kInvalidFileAttributes) {
        platform::RemoveDirectoryW(temp);
        platform::MoveFileExW(temp + L".moved", temp, 0);
      }
      return 0;
    });
    // Makes the next case's first report resolve the primary log again instead of staying on the
    // fallback.
    InstallLog::Instance().ForgetLocation();
  }
#endif
}

}  // namespace
}  // namespace vellmora::testing
