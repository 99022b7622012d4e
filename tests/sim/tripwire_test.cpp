// The by-path tripwire: an elevated change made by path below a folder that a non-administrator
// may write is a finding; the same change through a handle opened relative to its folder is not.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/installer_engine.h"
#include "base/run_captured.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/security.h"
#include "platform/sim/sim_control.h"
#include "support/ordinary_user.h"
#include "support/test_machine.h"
#include "support/tripwire_allowance.h"

namespace {

using vellmora::testing::AsOrdinaryUser;
using vellmora::testing::MakeTestDirectories;
using vellmora::testing::TestMachine;
using vellmora::testing::WriteTestFile;

// C:\Shared inherits what C:\ passes down (any signed-in user may modify it); C:\Private is for
// administrators alone.
class SimTripwire : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeTestDirectories(L"C:\\Shared\\Deep"));
    ASSERT_EQ(platform::CreateDirectoryWithSecurityW(L"C:\\Private",
                                                     L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"),
              platform::kErrorSuccess);
    ASSERT_TRUE(MakeTestDirectories(L"C:\\Private\\Inner"));
    ASSERT_TRUE(WriteTestFile(L"C:\\Shared\\Deep\\old.txt", "old"));
    sim::SetByPathTripwire(true);
  }

  static std::vector<std::string> Findings() {
    std::vector<std::string> lines;
    for (const sim::TripwireFinding& finding : sim::TripwireFindings()) {
      lines.push_back(finding.operation + " " + vellmora::ToUtf8(finding.path) + " below " +
                      vellmora::ToUtf8(finding.folder));
    }
    return lines;
  }

  TestMachine machine_;
};

TEST_F(SimTripwire, AnElevatedChangeByPathBelowAFolderUsersMayWriteIsAFinding) {
  ASSERT_TRUE(WriteTestFile(L"C:\\Shared\\Deep\\new.txt", "new"));
  ASSERT_EQ(platform::MoveFileExW(L"C:\\Shared\\Deep\\old.txt", L"C:\\Private\\Inner\\old.txt", 0),
            platform::kErrorSuccess);
  ASSERT_EQ(platform::CreateDirectoryW(L"C:\\Private\\Inner\\made"), platform::kErrorSuccess);
  EXPECT_EQ(Findings(), (std::vector<std::string>{
                            "create_file C:\\Shared\\Deep\\new.txt below C:\\Shared",
                            "move C:\\Shared\\Deep\\old.txt below C:\\Shared",
                        }));
}

TEST_F(SimTripwire, AChangeThroughAHandleRelativeToItsFolderIsNone) {
  platform::UniqueHandle folder;
  ASSERT_EQ(platform::CreateFileW(L"C:\\Shared\\Deep", platform::kGenericRead, platform::kShareAll,
                                  platform::kOpenExisting,
                                  platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint,
                                  &folder),
            platform::kErrorSuccess);
  platform::UniqueHandle file;
  ASSERT_EQ(platform::OpenEntryInDirectory(folder.Get(), L"old.txt", platform::kAccessDelete, &file),
            platform::kErrorSuccess);
  ASSERT_EQ(platform::DeleteByHandle(file.Get()), platform::kErrorSuccess);
  EXPECT_EQ(Findings(), std::vector<std::string>{});
}

TEST_F(SimTripwire, AnUnelevatedProcessOrAnOffSwitchRecordsNothing) {
  sim::SetElevated(false);
  ASSERT_TRUE(WriteTestFile(L"C:\\Shared\\Deep\\user.txt", "the user's own"));
  sim::SetElevated(true);
  sim::SetByPathTripwire(false);
  ASSERT_TRUE(WriteTestFile(L"C:\\Shared\\Deep\\off.txt", "unwatched"));
  EXPECT_EQ(Findings(), std::vector<std::string>{});
}

// The system tools of the machine run in processes of their own and report there too.
TEST_F(SimTripwire, AnAccessListSetByIcaclsOnAPathIsAFinding) {
  vellmora::InstallerEngine engine;  // its log is not this test's concern
  sim::ClearTripwireFindings();
  std::uint32_t exit_code = 1;
  ASSERT_TRUE(vellmora::RunCaptured(
      engine,
      vellmora::QuoteArgument(vellmora::System32Dir() + L"\\icacls.exe") +
          L" C:\\Shared\\Deep /grant:r *S-1-5-32-545:(OI)(CI)M /T /Q",
      30000, &exit_code));
  ASSERT_EQ(exit_code, 0u);
  EXPECT_EQ(Findings(), (std::vector<std::string>{
                            "set_security C:\\Shared\\Deep below C:\\Shared",
                            "set_security C:\\Shared\\Deep\\old.txt below C:\\Shared",
                        }));
}

// A folder users may write is harmless on a path while the entry of the path inside it is one they
// cannot replace: it stands, is no link, and they may neither delete, rename nor re-permit it.
// An exclusive creation's last step refuses what a user planted instead of following it.
TEST_F(SimTripwire, OnlyAStepAUserMayReplaceOpensThePath) {
  const std::wstring kAdministratorsOnly = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  const std::wstring kUserOwned = L"O:" + sim::MachineUserSid() + kAdministratorsOnly.substr(5);
  ASSERT_EQ(platform::CreateDirectoryWithSecurityW(L"C:\\Shared\\Kept", kAdministratorsOnly),
            platform::kErrorSuccess);
  ASSERT_EQ(platform::CreateDirectoryWithSecurityW(L"C:\\Shared\\Theirs", kUserOwned),
            platform::kErrorSuccess);
  ASSERT_EQ(platform::CreateJunction(L"C:\\Shared\\Link", L"C:\\Private"), platform::kErrorSuccess);
  ASSERT_EQ(platform::CreateDirectoryWithSecurityW(
                L"C:\\Open", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;CI;0x40;;;BU)"),
            platform::kErrorSuccess);
  ASSERT_EQ(platform::CreateDirectoryWithSecurityW(L"C:\\Open\\Kept", kAdministratorsOnly),
            platform::kErrorSuccess);
  sim::ClearTripwireFindings();

  struct Case {
    const wchar_t* path;
    bool finding;
  } cases[] = {
      {L"C:\\Shared\\Kept\\file.txt", false},
      {L"C:\\Shared\\Theirs\\file.txt", true},   // its owner may rewrite its list
      {L"C:\\Shared\\Link\\file.txt", true},     // a link, whatever it leads to
      {L"C:\\Open\\Kept\\file.txt", true},       // users may delete what Open holds
      {L"C:\\Shared\\Kept\\Inner\\file.txt", false},
  };
  ASSERT_TRUE(MakeTestDirectories(L"C:\\Shared\\Kept\\Inner"));
  for (const Case& row : cases) {
    sim::ClearTripwireFindings();
    ASSERT_TRUE(WriteTestFile(row.path, "written by path"));
    EXPECT_EQ(Findings().size(), row.finding ? 1u : 0u) << vellmora::ToUtf8(row.path);
  }

  sim::ClearTripwireFindings();
  ASSERT_EQ(platform::CreateDirectoryW(L"C:\\Shared\\Made"), platform::kErrorSuccess);
  ASSERT_EQ(platform::MoveFileExW(L"C:\\Private\\Inner", L"C:\\Shared\\Moved", 0),
            platform::kErrorSuccess);
  EXPECT_EQ(Findings(), std::vector<std::string>{});
  ASSERT_EQ(platform::MoveFileExW(L"C:\\Shared\\Deep\\old.txt", L"C:\\Shared\\Kept\\old.txt",
                                  platform::kMoveReplaceExisting),
            platform::kErrorSuccess);
  EXPECT_EQ(Findings(), (std::vector<std::string>{
                            "move C:\\Shared\\Deep\\old.txt below C:\\Shared",
                        }));
}

bool Elevated() {
  bool elevated = false;
  return platform::GetTokenElevation(&elevated) == platform::kErrorSuccess && elevated;
}

// A fixture that plants as an attacker does it as the ordinary user, and the test goes on elevated
// afterwards, even when an assertion inside the block failed.
TEST_F(SimTripwire, AFixtureActingAsTheOrdinaryUserRecordsNothingAndIsElevatedAgainAfter) {
  AsOrdinaryUser([] {
    EXPECT_FALSE(Elevated());
    ASSERT_TRUE(WriteTestFile(L"C:\\Shared\\Deep\\planted.txt", "the user's own"));
  });
  EXPECT_TRUE(Elevated());
  EXPECT_EQ(Findings(), std::vector<std::string>{});

  EXPECT_FATAL_FAILURE(AsOrdinaryUser([] { ASSERT_TRUE(false) << "fails inside"; }),
                       "fails inside");
  EXPECT_TRUE(Elevated());
  EXPECT_THROW(AsOrdinaryUser([] { throw std::runtime_error("thrown inside"); }),
               std::runtime_error);
  EXPECT_TRUE(Elevated());
}

// In a suite that switches it on, a finding fails the test that made it, naming the operation,
// the path and the folder users may write; a change below a folder only administrators may
// change (the sandbox then) does not.
TEST(TripwireInTests, AnElevatedWriteByPathBelowAFolderUsersMayWriteFailsTheTest) {
  vellmora::testing::FailTestsOnTripwireFindings();
  EXPECT_NONFATAL_FAILURE(
      {
        TestMachine machine;
        ASSERT_TRUE(MakeTestDirectories(L"C:\\Shared"));
        ASSERT_TRUE(WriteTestFile(machine.In(L"private.txt"), "only administrators above"));
        ASSERT_TRUE(WriteTestFile(L"C:\\Shared\\new.txt", "users may write above"));
      },
      "An elevated create_file by path of C:\\Shared\\new.txt, below C:\\Shared, which a user "
      "who is no administrator may write");
  vellmora::testing::FailTestsOnTripwireFindings(false);
}

}  // namespace
