/*
 * Tests how the placement code keeps an existing Pie64 instance safe across a failed install. Each
 * test writes a Pie64 tree, calls PreserveExistingPie64 to move it into a recovery directory
 * beside the data directory, then drives RestorePreservedPie64 or a Pie64RestoreState through one
 * failure path and checks the trees and the log. The cases cover a missing data disk, a disk or
 * instance that is a link or junction, a vanished data directory, a tampered recovery source, and
 * injected move faults on the simulated machine. All steps share the fixture's engine_, whose log
 * grows across calls, so some checks compare against log text taken earlier.
 */
#include "placement/pie64_preservation.h"

#include "base/path_helpers.h"
#include "base/text.h"
#include "placement/placement_test.h"
#include "platform/files.h"
#include "platform/security.h"

#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#endif

namespace vellmora::testing {
namespace {

// The literal operator keeps the embedded zero and sizes the string from the literal itself.
using std::string_literals::operator""s;
// Trees are compared byte for byte after every move, so a copy that stopped at the zero or altered
// the high bytes would fail the comparisons.
const std::string kUserDisk = "user disk\0\x7f\x80 data"s;
// The user and fresh manifests differ in every file, so ReadTree alone shows which instance ended
// up at each place.
const TreeManifest kUserPie64 = {{L"Data.vhdx", kUserDisk}, {L"Pie64.kolv", "user vm"}};
const TreeManifest kFreshPie64 = {{L"Data.vhdx", "fresh disk"}, {L"Pie64.kolv", "fresh vm"}};

class Pie64PreservationTest : public PlacementTest {
 protected:
  // The instance folder as Pie64Directory derives it from the engine's sandboxed paths.
  platform::Path Pie64() { return Pie64Directory(engine_); }
  // The path starts empty, so a failed call that never sets it hands back an empty path; the
  // expectation is non-fatal and prints the log.
  platform::Path Preserve() {
    platform::Path recovery;
    EXPECT_TRUE(PreserveExistingPie64(engine_, &recovery)) << LogText();
    return recovery;
  }
  // Recovery and failed-install roots are found by a fragment of their generated names, since the
  // full names are not known in advance.
  std::vector<std::wstring> Siblings(const std::wstring& text) {
    return EntriesContaining(engine_.paths.data_base, text);
  }
};

// With no Data.vhdx there is nothing to preserve: the call still succeeds, and every restore entry
// point succeeds without logging anything.
TEST_F(Pie64PreservationTest, WithoutADataDiskNothingIsPreservedAndRestoreIsANoOp) {
  WriteTree(Pie64(), {{L"Pie64.kolv", "vm"}});
  // A non-empty start proves the call clears the output rather than leaving it untouched.
  platform::Path recovery = L"stale";
  ASSERT_TRUE(PreserveExistingPie64(engine_, &recovery));
  EXPECT_TRUE(recovery.empty());
  EXPECT_EQ(ReadTree(Pie64()), (TreeManifest{{L"Pie64.kolv", "vm"}}));
  EXPECT_TRUE(RestorePreservedPie64(engine_, recovery));
  // A state built from an empty recovery path already counts as restored.
  Pie64RestoreState state(engine_, recovery);
  EXPECT_TRUE(state.restored);
  EXPECT_TRUE(RestorePie64BeforeEngineCompletes(state));
  EXPECT_EQ(LogText(), "");
}

TEST_F(Pie64PreservationTest, PreservedDataComesBackAndTheFreshInstallIsSetAsideNotDeleted) {
  WriteTree(Pie64(), kUserPie64);
  const platform::Path recovery = Preserve();
  ASSERT_FALSE(recovery.empty());
  // The instance is moved away, not copied: its old place is gone.
  EXPECT_FALSE(Exists(Pie64()));
  EXPECT_EQ(ReadTree(JoinPath(recovery, L"Pie64")), kUserPie64);
  EXPECT_NE(LogText().find("[+] Existing Pie64 data was preserved before cleanup at " +
                           ToUtf8(recovery) + "."),
            std::string::npos);

  // Stands in for the fresh install written before the instance transaction fails.
  WriteTree(Pie64(), kFreshPie64);
  Pie64RestoreState state(engine_, recovery);
  RestorePie64AfterInstanceFailure(state);
  EXPECT_TRUE(state.restored);
  EXPECT_EQ(ReadTree(Pie64()), kUserPie64);
  // A successful restore removes the emptied recovery directory.
  EXPECT_FALSE(Exists(recovery));
  // The fresh tree goes to exactly one failed-install root beside the data directory instead of
  // being deleted.
  std::vector<std::wstring> failed = Siblings(L"Vellmora.failed-install-");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(ReadTree(JoinPath(JoinPath(engine_.paths.data_base, failed[0]), L"Pie64")),
            kFreshPie64);
  const std::string log = LogText();
  EXPECT_NE(log.find("[+] Partial Pie64 installation was preserved at "), std::string::npos);
  EXPECT_NE(log.find("[+] Previous Pie64 data was restored after the instance transaction failed."),
            std::string::npos);

  // The flag keeps a later failure path from restoring a second time.
  RestorePie64AfterEngineFailure(state);
  // An unchanged log proves the second failure path did no second restore.
  EXPECT_EQ(LogText(), log);
}

// A "Data.vhdx" that is not a regular file is still the user's disk (often a link to where the
// user moved it): it is neither "nothing to preserve" nor deleted with the old instance.
TEST_F(Pie64PreservationTest, ADataDiskThatIsNoRegularFileFailsSafely) {
  WriteTree(machine_.In(L"moved"), {{L"Data.vhdx", kUserDisk}});
  for (const char* kind : {"directory", "file link"}) {
    SCOPED_TRACE(kind);
    // Each kind starts from a rebuilt Pie64, so the directory case leaves nothing behind for the
    // link case.
    RemoveTestTree(Pie64());
    WriteTree(Pie64(), {{L"Pie64.kolv", "vm"}});
    const platform::Path disk = JoinPath(Pie64(), L"Data.vhdx");
    if (std::string(kind) == "directory") {
      MakeTestDirectories(disk);
    } else if (platform::CreateSymbolicLinkW(disk, machine_.In(L"moved\\Data.vhdx"), false) != 0 ||
               !Exists(disk)) {
      continue;  // this system cannot create symbolic links
    }
    // The log keeps growing across iterations, so only the text added by this call is compared.
    const std::string before = LogText();
    platform::Path recovery;
    EXPECT_FALSE(PreserveExistingPie64(engine_, &recovery));
    EXPECT_TRUE(recovery.empty());
    EXPECT_EQ(LogText().substr(before.size()),
              "The existing Pie64 payload could not be preserved safely.\n");
    EXPECT_TRUE(Exists(disk));
    // A refused preservation leaves no backup root behind.
    EXPECT_TRUE(Siblings(L"ostrevin-backup").empty());
  }
  std::string moved;
  // The disk the link pointed to keeps its content.
  ASSERT_TRUE(ReadTestFile(machine_.In(L"moved\\Data.vhdx"), &moved));
  EXPECT_EQ(moved, kUserDisk);
}

// A Pie64 that is itself a junction is refused, and its target tree stays untouched.
TEST_F(Pie64PreservationTest, APie64JunctionIsNotMoved) {
  WriteTree(machine_.In(L"elsewhere"), kUserPie64);
  // The junction needs its parent directory to exist.
  MakeTestDirectories(ParentPath(Pie64()));
  if (!MakeJunction(Pie64(), machine_.In(L"elsewhere"))) {
    GTEST_SKIP() << "this system cannot create junctions";
  }
  platform::Path recovery;
  EXPECT_FALSE(PreserveExistingPie64(engine_, &recovery));
  EXPECT_NE(LogText().find("The existing Pie64 payload could not be preserved safely."),
            std::string::npos);
  EXPECT_EQ(ReadTree(machine_.In(L"elsewhere")), kUserPie64);
  EXPECT_TRUE(Siblings(L"ostrevin-backup").empty());
}

// After an incomplete rollback the data directory's name may be empty while its old tree waits
// under ".ostrevin-old-": the restore must not build a bare data directory there.
TEST_F(Pie64PreservationTest, RestoreIntoAMissingDataDirectoryFailsAndBuildsNothing) {
  WriteTree(Pie64(), kUserPie64);
  const platform::Path recovery = Preserve();
  // Stands in for the incomplete rollback, with the recovery already taken.
  RemoveTestTree(engine_.paths.DataDir());

  Pie64RestoreState state(engine_, recovery);
  std::string message = "The new ProgramData root could not be activated.";
  // Appending the notice is where the restore is attempted here: the log checks below show it
  // tried, could not create its destination, and left the recovery in place.
  AppendPie64RecoveryNotice(state, &message);
  EXPECT_EQ(message, "The new ProgramData root could not be activated. Pie64 recovery is retained "
                     "at " +
                         ToUtf8(recovery) + ".");
  // The failed attempt did not recreate the data directory.
  EXPECT_FALSE(Exists(engine_.paths.DataDir()));
  EXPECT_EQ(ReadTree(JoinPath(recovery, L"Pie64")), kUserPie64);
  const std::string log = LogText();
  EXPECT_NE(log.find("Pie64 recovery could not create its destination (Windows error 3: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("CRITICAL: automatic Pie64 recovery failed. Recovery directory: " +
                     ToUtf8(recovery) + "."),
            std::string::npos);

  // Once the data directory is back, only its Engine folder is created.
  MakeTestDirectories(engine_.paths.DataDir());
  // The same state retries and succeeds once the data directory exists.
  EXPECT_TRUE(RestorePie64BeforeEngineCompletes(state));
  EXPECT_EQ(ReadTree(Pie64()), kUserPie64);
}

// Ordinary users may create folders beside the data directory: the recovery roots are private from
// the moment they exist, and what a restore brings back proves itself, through a handle, to be a
// real folder; a junction swapped in at its name never becomes the instance.
TEST_F(Pie64PreservationTest, RecoveryRootsArePrivateAndALinkIsNeverRestored) {
  WriteTree(Pie64(), kUserPie64);
  const platform::Path recovery = Preserve();
  const platform::Path preserved = JoinPath(recovery, L"Pie64");
#if VELLMORA_PLATFORM_SIM
  // Only the simulator can report effective access: the machine user cannot write the recovery
  // root and the Users group cannot read it.
  EXPECT_FALSE(sim::EffectiveAccess(recovery, sim::MachineUserSid()).write);
  EXPECT_FALSE(sim::EffectiveAccess(recovery, platform::kUsersSid).read);
#endif
  const platform::Path planted = machine_.In(L"planted");
  const platform::Path kept = machine_.In(L"kept");
  WriteTree(planted, {{L"Data.vhdx", "planted disk"}});
  // The real preserved folder is moved aside and a junction to another tree is put at its name.
  ASSERT_EQ(platform::MoveFileExW(preserved, kept, 0), platform::kErrorSuccess);
  if (!MakeJunction(preserved, planted)) GTEST_SKIP() << "this system cannot create junctions";
  WriteTree(Pie64(), kFreshPie64);

  // The restore treats the junction as a missing source and refuses.
  EXPECT_FALSE(RestorePreservedPie64(engine_, recovery));
  EXPECT_NE(LogText().find("Pie64 recovery source is missing or unreadable: " + ToUtf8(preserved) +
                           "."),
            std::string::npos) << LogText();
  platform::FileStatus status;
  ASSERT_EQ(platform::GetFileStatus(Pie64(), &status), platform::kErrorSuccess);
  // The fresh instance stays in place as a real folder, not replaced by a link.
  EXPECT_EQ(status.attributes & platform::kAttributeReparsePoint, 0u);
  EXPECT_EQ(ReadTree(Pie64()), kFreshPie64);
  EXPECT_EQ(ReadTree(planted), (TreeManifest{{L"Data.vhdx", "planted disk"}}));

  // The real folder comes back; the fresh one waits in a failed-install root as private.
  ASSERT_EQ(platform::RemoveDirectoryW(preserved), platform::kErrorSuccess);
  ASSERT_EQ(platform::MoveFileExW(kept, preserved, 0), platform::kErrorSuccess);
  EXPECT_TRUE(RestorePreservedPie64(engine_, recovery)) << LogText();
  EXPECT_EQ(ReadTree(Pie64()), kUserPie64);
  // With the real folder back, the fresh instance is set aside in one failed-install root, whose
  // access the simulator checks below.
  const std::vector<std::wstring> failed = Siblings(L"Vellmora.failed-install-");
  ASSERT_EQ(failed.size(), 1u);
#if VELLMORA_PLATFORM_SIM
  EXPECT_FALSE(
      sim::EffectiveAccess(JoinPath(engine_.paths.data_base, failed[0]), sim::MachineUserSid())
          .write);
#endif
}

TEST_F(Pie64PreservationTest, AMissingRecoverySourceIsReported) {
  WriteTree(Pie64(), kUserPie64);
  const platform::Path recovery = Preserve();
  // Removing only the disk from the preserved copy is enough for the restore to refuse it.
  RemoveTestTree(JoinPath(recovery, L"Pie64\\Data.vhdx"));
  EXPECT_FALSE(RestorePreservedPie64(engine_, recovery));
  EXPECT_NE(LogText().find("Pie64 recovery source is missing or unreadable: " +
                           ToUtf8(JoinPath(recovery, L"Pie64")) + "."),
            std::string::npos);
}

// Each move of the preservation and the restore fails in turn, transiently 20 times or at once.
enum class Pie64Move { kPreserve, kSetAside, kRestore };

// Each case picks the failing move and whether its error is transient.
class Pie64MoveMatrix : public Pie64PreservationTest,
                        public ::testing::WithParamInterface<std::tuple<Pie64Move, bool>> {};

TEST_P(Pie64MoveMatrix, AFailedMoveKeepsEveryCopyWhereTheLogSays) {
  // Fault injection exists only on the simulated machine.
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  const auto& [move, transient] = GetParam();
  // The log text below shows a sharing violation retried up to 20 attempts and a write fault
  // ending after one.
  const platform::Win32Error error =
      transient ? platform::kErrorSharingViolation : platform::kErrorWriteFault;
  WriteTree(Pie64(), kUserPie64);
  platform::Path recovery;
  // For the set-aside and restore moves a recovery must exist and a fresh tree must occupy Pie64.
  if (move != Pie64Move::kPreserve) {
    recovery = Preserve();
    WriteTree(Pie64(), kFreshPie64);
  }
  // Faults match by destination: setting aside targets a failed-install root, while preserving and
  // restoring involve the backup root's path.
  const std::wstring pattern = move == Pie64Move::kSetAside ? L"*\\Vellmora.failed-install-*"
                                                            : L"*\\Vellmora.ostrevin-backup-*";
  // One fault per attempt: 20 exhaust the retries of a transient error, one ends a permanent one.
  for (int i = 0; i < (transient ? 20 : 1); ++i) sim::InjectFault({"move", pattern, 1, error});

  const std::string code = std::to_string(error);
  if (move == Pie64Move::kPreserve) {
    EXPECT_FALSE(PreserveExistingPie64(engine_, &recovery));
    // A failed preservation reports no recovery path.
    EXPECT_TRUE(recovery.empty());
    EXPECT_NE(LogText().find("The existing Pie64 payload is in use or could not be moved to a safe "
                             "recovery directory after " +
                             std::string(transient ? "20" : "1") + " attempts (Windows error " +
                             code + ": "),
              std::string::npos)
        << LogText();
    EXPECT_EQ(ReadTree(Pie64()), kUserPie64);
    EXPECT_TRUE(Siblings(L"ostrevin-backup").empty());
    return;
  }
  EXPECT_FALSE(RestorePreservedPie64(engine_, recovery));
  const std::string log = LogText();
  if (move == Pie64Move::kSetAside) {
    EXPECT_NE(log.find("Pie64 recovery could not preserve the partial destination " +
                       ToUtf8(Pie64()) + " (Windows error " + code + ": "),
              std::string::npos)
        << log;
  } else {
    EXPECT_NE(log.find("Pie64 recovery failed while restoring " +
                       ToUtf8(JoinPath(recovery, L"Pie64")) + " (Windows error " + code + ": "),
              std::string::npos)
        << log;
  }
  // After a failed restore the fresh tree is back at Pie64 and the user tree still waits in the
  // recovery.
  EXPECT_EQ(ReadTree(Pie64()), kFreshPie64);  // put back where it was
  EXPECT_EQ(ReadTree(JoinPath(recovery, L"Pie64")), kUserPie64);
#endif
}

// Gives names such as "SetAsideTransient"; the table follows the enum's order.
std::string Pie64MoveName(const ::testing::TestParamInfo<std::tuple<Pie64Move, bool>>& param) {
  static const char* const kMoves[] = {"Preserve", "SetAside", "Restore"};
  return std::string(kMoves[static_cast<int>(std::get<0>(param.param))]) +
         (std::get<1>(param.param) ? "Transient" : "Permanent");
}

// Combine yields all six cases: three moves, each transient and permanent.
INSTANTIATE_TEST_SUITE_P(Faults, Pie64MoveMatrix,
                         ::testing::Combine(::testing::Values(Pie64Move::kPreserve,
                                                              Pie64Move::kSetAside,
                                                              Pie64Move::kRestore),
                                            ::testing::Bool()),
                         Pie64MoveName);

}  // namespace
}  // namespace vellmora::testing
