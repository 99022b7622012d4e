/*
 * Tests the transaction that replaces one root directory: the record names staging and backup
 * siblings after the transaction id, `PrepareRoot` moves or copies the extracted tree to the
 * staging name, `PreserveCurrentRoot` renames the current tree to the backup name, and
 * `ActivateNewRoot` renames staging into place. `RollbackRoots` and `CleanupTemporaryRoots` undo
 * or tidy up afterwards, and `MoveStagedRoot` runs the whole sequence for a single root and writes
 * to the engine log. The checks cover exact failure lines, retry counts, access on staged trees in
 * the simulator, and refusals around junctions and folders planted at the sibling names. A
 * parameterized matrix injects one fault per step and checks that the destination ends either old
 * or complete, with every leftover named in the log.
 */
#include "placement/root_transaction.h"

#include "base/path_helpers.h"
#include "base/system_errors.h"
#include "base/text.h"
#include "placement/placement_test.h"
#include "platform/files.h"
#include "platform/system.h"
#include "support/ordinary_user.h"
#include "support/wine_detection.h"

namespace vellmora::testing {
namespace {

// A fixed id keeps the sibling names predictable for the tests below.
constexpr const wchar_t* kId = L"0F2A4C6E-1B3D-4E5F-8A9B-0C1D2E3F4A5B";

const TreeManifest kOldTree = {{L"Vellmora.exe", "old player"}, {L"bin\\KolvC.dll", "old dll"}};
// The trailing separator in `empty\` marks an empty directory, so staging must also carry
// directories that have no files.
const TreeManifest kNewTree = {{L"Vellmora.exe", "new player"},
                               {L"bin\\KolvC.dll", "new dll"},
                               {L"bin\\new.txt", "added"},
                               {L"empty\\", ""}};

class RootTransactionTest : public PlacementTest {
 protected:
  // Writes the new tree into the extract folder on every call, so each loop iteration below starts
  // with a full source again.
  RootTransaction Record() {
    WriteTree(machine_.In(L"extract\\Pie64"), kNewTree);
    return MakeRootTransaction("Pie64", machine_.In(L"extract\\Pie64"), machine_.In(L"D\\Vellmora"),
                               kId);
  }
  // Appends each reported line with a newline, so tests can either search `lines_` or compare it
  // exactly.
  RootReporter Reporter() {
    return [this](const std::string& line) { lines_ += line + "\n"; };
  }
#if VELLMORA_PLATFORM_SIM
  // A neighbour of the staging tree that users may write, so that inheriting from their common
  // parent would show: that parent passes on what a drive root does.
  void MakeNeighbourUsersMayWrite() {
    // The protected DACL stops D from inheriting from above, so only these entries decide what a
    // new child of D inherits.
    SetTestSddl(machine_.In(L"D"),
                L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
                L"(A;OICIIO;0x1301bf;;;AU)(A;;0x4;;;AU)");
    MakeTestDirectories(machine_.In(L"D\\neighbour"));
    ASSERT_TRUE(sim::EffectiveAccess(machine_.In(L"D\\neighbour"), sim::MachineUserSid()).write)
        << "the fixture needs a parent that users may write";
  }
  // Neither the user nor the Users group may write the staged tree, owned by administrators.
  static void ExpectPrivate(const RootTransaction& record) {
    // Covers the root, both files, both directories and the empty directory, so a file or
    // directory that inherits differently from its root still fails the check.
    for (const wchar_t* relative :
         {L"", L"\\Vellmora.exe", L"\\bin", L"\\empty", L"\\bin\\KolvC.dll"}) {
      const platform::Path path = record.staging_path + relative;
      EXPECT_FALSE(sim::EffectiveAccess(path, sim::MachineUserSid()).write) << ToUtf8(path);
      EXPECT_FALSE(sim::EffectiveAccess(path, L"S-1-5-32-545").write) << ToUtf8(path);
      sim::AccessList list;
      ASSERT_TRUE(sim::EffectiveAccessList(path, &list));
      EXPECT_EQ(list.owner_sid, L"S-1-5-32-544") << ToUtf8(path);
    }
  }
#endif
  std::string lines_;
};

// Both siblings sit beside the destination with the id appended, and the failed path adds
// `.failed` to the staging path.
TEST_F(RootTransactionTest, RecordNamesItsSiblingsAfterTheTransactionId) {
  RootTransaction record = Record();
  EXPECT_EQ(record.staging_path, machine_.In(L"D\\Vellmora.ostrevin-new-") + kId);
  EXPECT_EQ(record.backup_path, machine_.In(L"D\\Vellmora.ostrevin-old-") + kId);
  EXPECT_EQ(record.FailedPath(), record.staging_path + L".failed");
}

TEST_F(RootTransactionTest, FailureLineCarriesOperationPathsAttemptAndSystemText) {
  // The attempt argument is shown over a fixed maximum of 20, as in attempt=20/20.
  RootTransaction record = MakeRootTransaction("ProgramData", L"C:\\x\\src", L"D:\\Vellmora", kId);
  EXPECT_EQ(FormatRootFailure(record, "activate-new", L"D:\\Vellmora.ostrevin-new-1",
                              L"D:\\Vellmora", 32, 20),
            "Root transaction failed [ProgramData] operation=activate-new "
            "source=\"D:\\Vellmora.ostrevin-new-1\" destination=\"D:\\Vellmora\" attempt=20/20 "
            "Windows error=32 message=\"" +
                SystemErrorText(32) + "\".");
  // An HRESULT-sized code is printed as a signed 32-bit value, so 0x80070005 appears as
  // -2147024891.
  EXPECT_NE(FormatRootFailure(record, "x", L"a", L"b", 0x80070005u, 1)
                .find("Windows error=-2147024891 "),
            std::string::npos);
  // This overload takes the message text directly instead of looking up the system text.
  EXPECT_NE(FormatRootFailure(record, "reserve-staging", L"a", L"b", 17, "File exists", 1)
                .find("Windows error=17 message=\"File exists\"."),
            std::string::npos);
}

TEST_F(RootTransactionTest, TransientErrorsAreTheSharingAndBusyFamilyOnly) {
  for (platform::Win32Error error : {5u, 32u, 33u, 145u, 170u, 1237u}) {
    EXPECT_TRUE(IsTransientFileError(error)) << error;
  }
  // Any code outside the transient set, including zero and 17, fails on its first attempt and is
  // not retried.
  for (platform::Win32Error error : {0u, 2u, 3u, 17u, 80u, 87u, 112u, 183u}) {
    EXPECT_FALSE(IsTransientFileError(error)) << error;
  }
}

// A successful preparation moves the source away and marks the staging tree as owned by the
// record, which later lets cleanup remove it.
TEST_F(RootTransactionTest, PreparedTreeStandsAtTheStagingPathAndTheSourceIsGone) {
  RootTransaction record = Record();
  ASSERT_TRUE(PrepareRoot(record, Reporter()));
  EXPECT_EQ(ReadTree(record.staging_path), kNewTree);
  EXPECT_FALSE(Exists(record.source));
  EXPECT_TRUE(record.staging_owned);
  EXPECT_NE(lines_.find("[+] Prepared transactional Engine root [Pie64]."), std::string::npos);
}

#if VELLMORA_PLATFORM_SIM
// A root extracted on another volume is copied; until the access plan runs after activation the
// copy must not inherit "users may write" from the drive root it lands under.
TEST_F(RootTransactionTest, AStagingCopyIsPrivateFromItsFirstByte) {
  RootTransaction record = Record();
  ASSERT_NO_FATAL_FAILURE(MakeNeighbourUsersMayWrite());
  // The first move into a staging name fails with not-same-device, which forces the copy path.
  sim::InjectFault({"move", L"*\\Vellmora.ostrevin-new-*", 1, platform::kErrorNotSameDevice});

  ASSERT_TRUE(PrepareRoot(record, Reporter())) << lines_;
  EXPECT_EQ(ReadTree(record.staging_path), kNewTree);
  ExpectPrivate(record);
}
#endif

#if VELLMORA_PLATFORM_SIM
// The usual way in is a rename of the extracted tree; at its staging name beside a destination
// users may write, nobody but administrators may put a library into it before it moves on.
TEST_F(RootTransactionTest, ARenamedStagingTreeGrantsUsersNoWrite) {
  RootTransaction record = Record();
  ASSERT_NO_FATAL_FAILURE(MakeNeighbourUsersMayWrite());

  ASSERT_TRUE(PrepareRoot(record, Reporter())) << lines_;
  EXPECT_FALSE(Exists(record.source)) << "the tree was renamed, not copied";
  ExpectPrivate(record);
}
#endif

// A root in a folder its user may change (LocalAppData): the user swaps that folder for a
// junction to a folder only administrators may change, where a tree of the root's name stands.
// Neither the backup nor the activation may rename anything there.
TEST_F(RootTransactionTest, AJunctionInPlaceOfTheRootsFolderTakesNoRenameElsewhere) {
  // Here the rename of the tree to its staging name is the one that succeeded, so the test relies
  // on the rename path only.
  if (RunningUnderWine()) GTEST_SKIP() << "Wine cannot create junctions";
  const platform::Path folder = machine_.In(L"D\\Users\\Local");
  const platform::Path protected_folder = machine_.In(L"D\\Protected");
  const TreeManifest kProtectedTree = {{L"keep.txt", "protected"}};
  WriteTree(machine_.In(L"extract\\Root"), kNewTree);
  RootTransaction record = MakeRootTransaction("LocalAppData", machine_.In(L"extract\\Root"),
                                               JoinPath(folder, L"Vellmora"), kId);
  WriteTree(record.destination, kOldTree);
  WriteTree(JoinPath(protected_folder, L"Vellmora"), kProtectedTree);
  WriteTree(JoinPath(protected_folder, L"Vellmora.ostrevin-new-") + kId, kProtectedTree);
  ASSERT_TRUE(PrepareRoot(record, Reporter())) << lines_;
  // Renames the folder aside and then puts a junction in its place, returning the first error, so
  // a failed rename is never hidden by the junction step.
  ASSERT_EQ(AsOrdinaryUser([&] {
              const platform::Win32Error moved =
                  platform::MoveFileExW(folder, folder + L".moved", 0);
              return moved ? moved : platform::CreateJunction(folder, protected_folder);
            }),
            platform::kErrorSuccess);

  // Both steps must refuse once the destination's parent resolves through a junction.
  EXPECT_FALSE(PreserveCurrentRoot(record, nullptr, nullptr));
  EXPECT_FALSE(ActivateNewRoot(record, nullptr, nullptr));
  std::vector<platform::DirectoryEntry> entries;
  ASSERT_EQ(platform::ListDirectory(protected_folder, &entries), platform::kErrorSuccess);
  // Exactly the two planted trees remain, so neither step created or renamed anything in the
  // protected folder.
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(ReadTree(JoinPath(protected_folder, L"Vellmora")), kProtectedTree);
  EXPECT_EQ(ReadTree(JoinPath(protected_folder, L"Vellmora.ostrevin-new-") + kId), kProtectedTree);
}

#if VELLMORA_PLATFORM_SIM
// A destination whose status cannot be read may still hold the new tree: moving the backup back
// is not attempted and the rollback counts as incomplete, so its recovery trees stay.
TEST_F(RootTransactionTest, ARollbackWhoseDestinationCannotBeInspectedIsIncomplete) {
  WriteTree(machine_.In(L"D\\Vellmora"), kOldTree);
  std::vector<RootTransaction> records = {Record()};
  RootTransaction& record = records.front();
  ASSERT_TRUE(PrepareRoot(record, Reporter())) << lines_;
  ASSERT_TRUE(PreserveCurrentRoot(record, nullptr, nullptr));
  ASSERT_TRUE(ActivateNewRoot(record, nullptr, nullptr));
  // The fault comes after activation, so only the rollback is affected and finds the destination's
  // state unknown.
  sim::InjectFault({"get_attributes", record.destination, 1, platform::kErrorAccessDenied});

  EXPECT_FALSE(RollbackRoots(records, Reporter()));
  EXPECT_TRUE(record.keep_recovery_trees);
  EXPECT_TRUE(record.previous_preserved);
  EXPECT_NE(lines_.find("Root transaction failed [Pie64] operation=rollback-new"),
            std::string::npos)
      << lines_;
  EXPECT_NE(lines_.find("CRITICAL: Engine root rollback was incomplete"), std::string::npos);
  // The new tree stays at the destination and the old one stays at the backup name, so no tree is
  // lost.
  EXPECT_EQ(ReadTree(record.destination), kNewTree);
  EXPECT_EQ(ReadTree(record.backup_path), kOldTree);
}
#endif

TEST_F(RootTransactionTest, AnOccupiedStagingOrBackupNameStopsPreparationAndIsLeftAlone) {
  for (bool at_backup : {false, true}) {
    SCOPED_TRACE(at_backup ? "backup" : "staging");
    RootTransaction record = Record();
    // Either sibling name being occupied must stop preparation before the source is touched.
    const platform::Path occupied = at_backup ? record.backup_path : record.staging_path;
    const TreeManifest theirs = {{L"theirs.txt", "someone else's"}};
    WriteTree(occupied, theirs);
    // Cleared so that each iteration's search sees only its own lines.
    lines_.clear();

    EXPECT_FALSE(PrepareRoot(record, Reporter()));
    EXPECT_NE(lines_.find("operation=reserve-staging"), std::string::npos);
    // A single attempt is expected: 17 is not transient, as checked above, so it is not retried.
    EXPECT_NE(lines_.find("destination=\"" + ToUtf8(occupied) + "\" attempt=1/20 Windows error=17"),
              std::string::npos);
    EXPECT_EQ(ReadTree(record.source), kNewTree);  // untouched

    std::vector<RootTransaction> records = {record};
    // Cleanup must leave a tree it does not own alone.
    CleanupTemporaryRoots(records, Reporter());
    EXPECT_EQ(ReadTree(occupied), theirs);
    // Frees the name, so the other iteration starts without it.
    RemoveTestTree(occupied);
  }
}

#if VELLMORA_PLATFORM_SIM
// The staging name was free when it was checked; a folder that appears there before the copy is
// someone else's, and the copy must not fill it. (The status fault hides it from the check, as if it
// had been planted just after.)
TEST_F(RootTransactionTest, AFolderPlantedAfterTheStagingCheckReceivesNothing) {
  RootTransaction record = Record();
  const TreeManifest theirs = {{L"theirs.txt", "someone else's"}};
  WriteTree(record.staging_path, theirs);
  // The attributes fault reports the name as free although a folder stands there, and the next
  // fault forces the copy path, which must then find the folder and fail.
  sim::InjectFault({"get_attributes", record.staging_path, 1, platform::kErrorFileNotFound});
  sim::InjectFault({"move", L"*\\Vellmora.ostrevin-new-*", 1, platform::kErrorNotSameDevice});

  EXPECT_FALSE(PrepareRoot(record, Reporter()));
  EXPECT_NE(lines_.find("operation=reserve-staging"), std::string::npos) << lines_;
  EXPECT_EQ(ReadTree(record.staging_path), theirs);
  EXPECT_EQ(ReadTree(record.source), kNewTree);
  std::vector<RootTransaction> records = {record};
  CleanupTemporaryRoots(records, Reporter());
  EXPECT_EQ(ReadTree(record.staging_path), theirs);
}
#endif

TEST_F(RootTransactionTest, MissingSourceIsReportedWithItsPath) {
  RootTransaction record =
      MakeRootTransaction("Pie64", machine_.In(L"extract\\none"), machine_.In(L"D\\Vellmora"), kId);
  EXPECT_FALSE(PrepareRoot(record, Reporter()));
  // The whole log is this one line, so nothing else is reported for a missing source.
  EXPECT_EQ(lines_, "Root transaction source is missing [Pie64]: " +
                        ToUtf8(machine_.In(L"extract\\none")) + ".\n");
}

TEST_F(RootTransactionTest, StagingTreeWithAJunctionIsRejectedAndRemovedWithoutTheTarget) {
  const TreeManifest canary = {{L"keep.txt", "user data"}};
  WriteTree(machine_.In(L"canary"), canary);
  RootTransaction record = Record();
  // The junction is made inside the source, so it reaches the staging tree through preparation.
  if (!MakeJunction(JoinPath(record.source, L"bin\\junction"), machine_.In(L"canary"))) {
    GTEST_SKIP() << "this system cannot create junctions";
  }
  WriteTree(record.destination, kOldTree);

  EXPECT_FALSE(PrepareRoot(record, Reporter()));
  EXPECT_NE(lines_.find("Root transaction rejected an unreadable or reparse-point staging tree "
                        "[Pie64]: " +
                        ToUtf8(record.staging_path) + "."),
            std::string::npos);
  // The rejected staging tree is removed without following the junction, as the intact canary
  // shows.
  EXPECT_FALSE(Exists(record.staging_path));
  EXPECT_EQ(ReadTree(machine_.In(L"canary")), canary);
  EXPECT_EQ(ReadTree(record.destination), kOldTree);
}

TEST_F(RootTransactionTest, SingleRootReplacesAnExistingTreeAndLeavesNothingBeside) {
  WriteTree(machine_.In(L"D\\Vellmora"), kOldTree);
  WriteTree(machine_.In(L"extract\\Pie64"), kNewTree);
  // The arguments are the extract folder, the root's name inside it, the destination, and whether
  // a missing root counts as an error.
  ASSERT_TRUE(engine_.MoveStagedRoot(machine_.In(L"extract"), L"Pie64", machine_.In(L"D\\Vellmora"),
                                     true));
  EXPECT_EQ(ReadTree(machine_.In(L"D\\Vellmora")), kNewTree);
  // The backup and staging siblings are both gone after success.
  EXPECT_TRUE(EntriesContaining(machine_.In(L"D"), L".ostrevin-").empty());
  EXPECT_NE(LogText().find("[+] Transactional root installed: " +
                           ToUtf8(machine_.In(L"D\\Vellmora")) + "."),
            std::string::npos);
}

// The instance procedure moves the user's instance aside before it places the new one, so a
// tree with a data disk found at the destination then is nobody's leftover: it is kept.
TEST_F(RootTransactionTest, SingleRootKeepsAReplacedTreeThatHoldsADataDisk) {
  const platform::Path engine_dir = machine_.In(L"D\\ProgramData\\Vellmora\\Engine");
  const platform::Path destination = JoinPath(engine_dir, L"Pie64");
  // The explicit length of 9 keeps the embedded NUL, which the C-string constructor would stop at.
  const TreeManifest user = {{L"Data.vhdx", std::string("user\0disk", 9)}, {L"Pie64.kolv", "vm"}};
  WriteTree(destination, user);
  WriteTree(machine_.In(L"extract\\Pie64"), kNewTree);
  ASSERT_TRUE(engine_.MoveStagedRoot(machine_.In(L"extract"), L"Pie64", destination, true));
  EXPECT_EQ(ReadTree(destination), kNewTree);
  // Exactly one backup sibling is kept, and the log names it in a recovery notice.
  const std::vector<std::wstring> kept = EntriesContaining(engine_dir, L".ostrevin-old-");
  ASSERT_EQ(kept.size(), 1u) << LogText();
  const platform::Path kept_path = JoinPath(engine_dir, kept[0]);
  EXPECT_EQ(ReadTree(kept_path), user);
  EXPECT_NE(
      LogText().find("Recovery notice: previous Pie64 remains at " + ToUtf8(kept_path) + ".\n"),
      std::string::npos)
      << LogText();
}

// With no tree at the destination there is nothing to preserve, and no siblings remain afterwards.
TEST_F(RootTransactionTest, SingleRootIntoAnAbsentDestinationIsOneRename) {
  WriteTree(machine_.In(L"extract\\Pie64"), kNewTree);
  ASSERT_TRUE(engine_.MoveStagedRoot(machine_.In(L"extract"), L"Pie64",
                                     machine_.In(L"D\\ProgramData\\Vellmora\\Engine\\Pie64"), true));
  EXPECT_EQ(ReadTree(machine_.In(L"D\\ProgramData\\Vellmora\\Engine\\Pie64")), kNewTree);
  EXPECT_TRUE(EntriesContaining(machine_.In(L"D\\ProgramData\\Vellmora\\Engine"), L".ostrevin-")
                  .empty());
}

TEST_F(RootTransactionTest, SingleRootMissingFromTheArchiveIsReportedOnlyWhenRequired) {
  // With the last argument false, a missing root fails silently and the log stays empty.
  EXPECT_FALSE(engine_.MoveStagedRoot(machine_.In(L"extract"), L"Pie64",
                                      machine_.In(L"D\\Vellmora"), false));
  EXPECT_EQ(LogText(), "");
  EXPECT_FALSE(engine_.MoveStagedRoot(machine_.In(L"extract"), L"Pie64",
                                      machine_.In(L"D\\Vellmora"), true));
  EXPECT_EQ(LogText(), "The staged archive does not contain a Pie64 root: " +
                           ToUtf8(machine_.In(L"extract")) + "\n");
}

TEST_F(RootTransactionTest, CleanupAfterActivationLeavesATreePlantedAtTheFreedStagingName) {
  RootTransaction record = Record();
  ASSERT_TRUE(PrepareRoot(record, Reporter()));
  platform::Win32Error error = 0;
  int attempts = 0;
  ASSERT_TRUE(ActivateNewRoot(record, &error, &attempts));
  const TreeManifest theirs = {{L"theirs.txt", "planted after activation"}};
  // Activation has already freed the staging name, so this tree belongs to someone else.
  WriteTree(record.staging_path, theirs);

  std::vector<RootTransaction> records = {record};
  CleanupTemporaryRoots(records, Reporter());
  // Cleanup must not remove a tree at the staging name once activation has moved the owned tree
  // away.
  EXPECT_EQ(ReadTree(record.staging_path), theirs);
  EXPECT_EQ(ReadTree(record.destination), kNewTree);
}

TEST_F(RootTransactionTest, CleanupKeepsAnOwnedTreeThatGainedALinkAndSaysSo) {
  const TreeManifest canary = {{L"keep.txt", "user data"}};
  WriteTree(machine_.In(L"canary"), canary);
  RootTransaction record = Record();
  ASSERT_TRUE(PrepareRoot(record, Reporter()));
  // The link is added after preparation, inside a tree the record owns.
  if (!MakeJunction(JoinPath(record.staging_path, L"junction"), machine_.In(L"canary"))) {
    GTEST_SKIP() << "this system cannot create junctions";
  }
  std::vector<RootTransaction> records = {record};
  lines_.clear();
  CleanupTemporaryRoots(records, Reporter());
  // Cleanup keeps the whole tree, warns with its path and error, and does not follow the link into
  // the canary.
  EXPECT_EQ(lines_, "Warning: temporary Engine root remains at " + ToUtf8(record.staging_path) +
                        " (Windows error 4395).\n");
  EXPECT_TRUE(Exists(JoinPath(record.staging_path, L"junction")));
  EXPECT_EQ(ReadTree(machine_.In(L"canary")), canary);
}

TEST_F(RootTransactionTest, AFileHeldOpenInTheCurrentRootKeepsItInPlaceFor20Attempts) {
  RootTransaction record = Record();
  WriteTree(record.destination, kOldTree);
  platform::UniqueHandle held;
  // A share mode of zero keeps the handle exclusive while it stays open.
  ASSERT_EQ(platform::CreateFileW(JoinPath(record.destination, L"Vellmora.exe"),
                                  platform::kGenericRead, 0, platform::kOpenExisting,
                                  platform::kAttributeNormal, &held),
            0u);
  platform::Win32Error error = 0;
  int attempts = 0;
  const std::uint64_t start = platform::GetTickCount64();
  // If the rename succeeds anyway, the old tree is moved back before skipping, so that it stays
  // where later checks expect it.
  if (PreserveCurrentRoot(record, &error, &attempts)) {
    platform::MoveFileExW(record.backup_path, record.destination, 0);
    GTEST_SKIP() << "this system renames a directory while a file inside it is open "
                    "(NTFS refuses it)";
  }
  EXPECT_TRUE(IsTransientFileError(error)) << error;
  EXPECT_EQ(attempts, 20);
  if (TestMachine::IsSimulated()) {
    // Twenty attempts with a 500 ms pause between each pair make 19 pauses, 9500 ms, on the
    // simulated clock.
    EXPECT_EQ(platform::GetTickCount64() - start, 19u * 500u);  // no sleep after the last one
  }
  EXPECT_FALSE(record.previous_preserved);
  held.Reset();
  EXPECT_EQ(ReadTree(record.destination), kOldTree);
}

TEST_F(RootTransactionTest, ObsoleteRuntimeIsRemovedOnlyAsAPlainTree) {
  const platform::Path root = machine_.In(L"D\\ProgramData\\Vellmora");
  // A missing runtime directory, even with a missing parent, counts as already removed.
  EXPECT_TRUE(RemoveObsoleteRuntime(root, L"Runtime"));  // absent, parent included
  WriteTree(JoinPath(root, L"Runtime"), {{L"Pellucador_kta5\\x.dll", "x"}});
  EXPECT_TRUE(RemoveObsoleteRuntime(root, L"Runtime"));
  EXPECT_FALSE(Exists(JoinPath(root, L"Runtime")));
  // A name that leaves the root is refused.
  EXPECT_FALSE(RemoveObsoleteRuntime(root, L"..\\Elsewhere"));

  const TreeManifest canary = {{L"keep.txt", "user data"}};
  WriteTree(machine_.In(L"canary"), canary);
  if (!MakeJunction(JoinPath(root, L".vellmora_runtime"), machine_.In(L"canary"))) {
    GTEST_SKIP() << "this system cannot create junctions";
  }
  // A junction at the runtime's place is neither removed nor followed.
  EXPECT_FALSE(RemoveObsoleteRuntime(root, L".vellmora_runtime"));
  EXPECT_TRUE(Exists(JoinPath(root, L".vellmora_runtime")));
  WriteTree(JoinPath(root, L"Runtime"), {{L"a.txt", "a"}});
  ASSERT_TRUE(MakeJunction(JoinPath(root, L"Runtime\\inner"), machine_.In(L"canary")));
  // A plain tree holding a junction inside it is refused as a whole, and the canary behind it
  // stays intact.
  EXPECT_FALSE(RemoveObsoleteRuntime(root, L"Runtime"));
  EXPECT_EQ(ReadTree(machine_.In(L"canary")), canary);
}

}  // namespace
}  // namespace vellmora::testing

namespace vellmora::testing {
namespace {

// The order must match the `kOps` names in `SingleCaseName`, which are indexed by this enum's
// value.
enum class SingleOp { kPrepareRename, kPrepareCopy, kPreserve, kActivate, kDeleteBackup,
                      kRollbackPrevious };

struct SingleCase {
  SingleOp op;
  // True when an old tree stands at the destination before the move.
  bool existing;
};

class MoveStagedRootMatrix : public RootTransactionTest,
                             public ::testing::WithParamInterface<std::tuple<SingleCase, bool>> {};

TEST_P(MoveStagedRootMatrix, TheDestinationEndsOldOrCompleteAndLeftoversAreNamed) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  // A transient fault is a sharing violation and a permanent one is a write fault, so both retry
  // paths are covered.
  const auto& [c, transient] = GetParam();
  const platform::Path destination = machine_.In(L"D\\Vellmora");
  if (c.existing) WriteTree(destination, kOldTree);
  WriteTree(machine_.In(L"extract\\Pie64"), kNewTree);
  const platform::Win32Error error =
      transient ? platform::kErrorSharingViolation : platform::kErrorWriteFault;
  auto inject = [&](const char* kind, const wchar_t* pattern, int nth, platform::Win32Error code,
                    int count) {
    // Queuing the fault `count` times makes each of the 20 retries of a transient fault fail too.
    for (int i = 0; i < count; ++i) sim::InjectFault({kind, pattern, nth, code});
  };
  const int count = transient ? 20 : 1;
  const char* operation = nullptr;
  bool installed = false;
  switch (c.op) {
    // A failed rename into the staging name is still expected to install, with no failure line.
    case SingleOp::kPrepareRename:
      inject("move", L"*\\Vellmora.ostrevin-new-*", 1, error, count);
      installed = true;
      break;
    case SingleOp::kPrepareCopy:
      // Forces the copy path first, so the copy is the step that fails.
      inject("move", L"*\\Vellmora.ostrevin-new-*", 1, platform::kErrorNotSameDevice, 1);
      inject("copy", L"*\\Vellmora.ostrevin-new-*", 1, error, count);
      operation = "prepare-copy";
      break;
    case SingleOp::kPreserve:
      inject("move", L"*\\Vellmora.ostrevin-old-*", 1, error, count);
      operation = "preserve-current";
      break;
    case SingleOp::kActivate:
      // The second move matching the staging pattern, after the one in preparation, is the
      // activation.
      inject("move", L"*\\Vellmora.ostrevin-new-*", 2, error, count);
      operation = "activate-new";
      break;
    case SingleOp::kDeleteBackup:
      // Failing to remove the backup still installs, and the kept backup must then be named in the
      // log.
      inject("remove_directory", L"*\\Vellmora.ostrevin-old-*", 1, error, count);
      installed = true;
      break;
    case SingleOp::kRollbackPrevious:
      // Activation fails for good, then the old tree cannot be put back either: the complete
      // new tree takes the install name rather than leaving it empty.
      inject("move", L"*\\Vellmora.ostrevin-new-*", 2, platform::kErrorWriteFault, 1);
      // The second move matching the backup pattern, after the preserve rename, is the move back
      // during rollback.
      inject("move", L"*\\Vellmora.ostrevin-old-*", 2, error, count);
      operation = "rollback-previous";
      break;
  }

  const bool result = engine_.MoveStagedRoot(machine_.In(L"extract"), L"Pie64", destination, true);
  const std::string log = LogText();
  EXPECT_EQ(result, installed) << log;
  if (operation) {
    EXPECT_NE(log.find(std::string("Root transaction failed [Pie64] operation=") + operation),
              std::string::npos)
        << log;
    // A transient fault uses all 20 attempts, and a permanent one stops after the first.
    EXPECT_NE(log.find(std::string(transient ? "attempt=20/20" : "attempt=1/20") +
                       " Windows error=" + std::to_string(error)),
              std::string::npos)
        << log;
  }
  // A failed rollback ends with the complete new tree at the destination, not the old one.
  if (installed || c.op == SingleOp::kRollbackPrevious) {
    EXPECT_EQ(ReadTree(destination), kNewTree) << log;
  } else if (c.existing) {
    EXPECT_EQ(ReadTree(destination), kOldTree) << log;
  } else {
    EXPECT_FALSE(Exists(destination)) << log;
  }
  // Any sibling left in D must appear in the log by its full path.
  for (const std::wstring& name : EntriesContaining(machine_.In(L"D"), L".ostrevin-")) {
    const std::string path = ToUtf8(machine_.In(L"D\\" + name));
    EXPECT_NE(log.find(path), std::string::npos) << "unnamed leftover " << path << "\n" << log;
  }
#endif
}

// Preserve, backup removal and the rollback of the previous tree need an old tree, so they appear
// only with an existing destination; combined with transient and permanent faults this gives 18
// tests.
std::vector<SingleCase> SingleCases() {
  return {{SingleOp::kPrepareRename, true}, {SingleOp::kPrepareCopy, true},
          {SingleOp::kPreserve, true},      {SingleOp::kActivate, true},
          {SingleOp::kDeleteBackup, true},  {SingleOp::kRollbackPrevious, true},
          {SingleOp::kPrepareRename, false}, {SingleOp::kPrepareCopy, false},
          {SingleOp::kActivate, false}};
}

// Builds names such as ActivateAbsentTransient from the step, the existing flag and the fault
// kind.
std::string SingleCaseName(const ::testing::TestParamInfo<std::tuple<SingleCase, bool>>& param) {
  static const char* const kOps[] = {"PrepareRename", "PrepareCopy",  "Preserve",
                                     "Activate",      "DeleteBackup", "RollbackPrevious"};
  const SingleCase& c = std::get<0>(param.param);
  return std::string(kOps[static_cast<int>(c.op)]) + (c.existing ? "Existing" : "Absent") +
         (std::get<1>(param.param) ? "Transient" : "Permanent");
}

INSTANTIATE_TEST_SUITE_P(Faults, MoveStagedRootMatrix,
                         ::testing::Combine(::testing::ValuesIn(SingleCases()), ::testing::Bool()),
                         SingleCaseName);

}  // namespace
}  // namespace vellmora::testing
