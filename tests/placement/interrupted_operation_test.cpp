// The recovery journal through the real registry code, and the next run's recovery of it: the
// completed roll-back, a journal whose process still runs, and a tree that cannot be read.

#include "placement/interrupted_operation.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "base/entry_identity.h"
#include "base/installation_probes.h"
#include "base/path_helpers.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "placement/pie64_preservation.h"
#include "placement/placement_test.h"
#include "placement/recovery_journal.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "support/ordinary_user.h"

#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#include "support/tripwire_allowance.h"
#endif

namespace vellmora::testing {

using namespace std::string_literals;
namespace {

const std::string kUserDisk = "user disk\0\x7f\x80 data"s;
const TreeManifest kUserPie64 = {{L"Data.vhdx", kUserDisk}, {L"Pie64.kolv", "user vm"}};
const TreeManifest kOldRoot = {{L"Vellmora.exe", "old player"}, {L"old.txt", "old"}};
const TreeManifest kNewRoot = {{L"Vellmora.exe", "new player"}, {L"new.txt", "new"}};

class InterruptedOperationTest : public PlacementTest {
 protected:
  InterruptedOperationTest() { RemoveJournal(); }
  ~InterruptedOperationTest() override { RemoveJournal(); }

  // The state a process left that died with ProgramFiles preserved and ProgramData activated,
  // after it had moved the user's Pie64 data aside; its owner is process 0, which never runs an
  // installer.
  RecoveryJournal LeaveInterruptedEngine() {
    RecoveryJournal journal;
    journal.operation = "engine";
    journal.transaction_id = L"0123";
    journal.state = kJournalPreserved;
    journal.pie64_recovery_root = JoinPath(engine_.paths.data_base,
                                           L"Vellmora.ostrevin-backup-0123");
    const platform::Path data = engine_.paths.DataDir();
    const platform::Path program = engine_.paths.InstallDir();
    journal.roots = {
        {"ProgramFiles", true, program, program + L".ostrevin-new-0123",
         program + L".ostrevin-old-0123", {}},
        {"ProgramData", true, data, data + L".ostrevin-new-0123", data + L".ostrevin-old-0123",
         {}},
    };
    WriteTree(journal.roots[0].backup, kOldRoot);
    WriteTree(journal.roots[0].staging, kNewRoot);
    WriteTree(journal.roots[1].backup, kOldRoot);
    WriteTree(data, kNewRoot);
    WriteTree(JoinPath(journal.pie64_recovery_root, L"Pie64"), kUserPie64);
    // What the process recorded of each tree before it moved it (a rename keeps the identity).
    for (JournalRoot& root : journal.roots) root.moved = IdentityOf(root.backup);
    journal.pie64_moved = IdentityOf(JoinPath(journal.pie64_recovery_root, L"Pie64"));
    Write(journal);
    return journal;
  }
  // The same, its owner an installer that still runs.
  RecoveryJournal LeaveInterruptedEngineOfARunningProcess(SleepingChildren& children) {
    RecoveryJournal journal = LeaveInterruptedEngine();
    journal.process_id =
        children.ProcessId(children.Start(machine_.In(L"owner\\VellmoraSetup.exe")));
    EXPECT_EQ(platform::GetProcessStartTime(journal.process_id, &journal.process_start),
              platform::kErrorSuccess);
    Write(journal);
    return journal;
  }

  static EntryIdentity IdentityOf(const platform::Path& path) {
    EntryIdentity identity;
    EXPECT_EQ(ReadEntryIdentity(path, &identity), platform::kErrorSuccess) << ToUtf8(path);
    return identity;
  }
  // A tree an ordinary user made at path.
  void PlantAsUser(const platform::Path& path, const TreeManifest& files) {
#if VELLMORA_PLATFORM_SIM
    sim::SetElevated(false);
    WriteTree(path, files);
    sim::SetElevated(true);
#else
    WriteTree(path, files);
#endif
  }
  void Write(const RecoveryJournal& journal) {
    ASSERT_TRUE(WriteRegistryStringFlushed(RegistryRoot::kLocalMachine,
                                           L"SOFTWARE\\Ostrevin\\Vellmora", kRecoveryJournalValue,
                                           FormatJournal(journal)));
  }
  bool Recover(std::string* message) { return RecoverInterruptedOperation(engine_, message); }
  static void KillFromOutside(std::uint32_t process_id) {
    platform::UniqueHandle process;
    ASSERT_EQ(platform::OpenProcess(platform::kProcessTerminate | platform::kSynchronize,
                                    process_id, &process),
              platform::kErrorSuccess);
    ASSERT_EQ(platform::TerminateProcess(process.Get(), 1), platform::kErrorSuccess);
    ASSERT_EQ(platform::WaitForSingleObject(process.Get(), 10000), platform::kWaitObject0);
  }
  bool JournalKept() {
    RecoveryJournal journal;
    return ReadJournal(&journal) == JournalRead::kPresent;
  }
};

TEST_F(InterruptedOperationTest, TheJournalIsWrittenReadBackAndRemovedByItsOwner) {
  ASSERT_TRUE(BeginJournal("engine"));
  RecoveryJournal journal;
  ASSERT_EQ(ReadJournal(&journal), JournalRead::kPresent);
  EXPECT_EQ(journal.operation, "engine");
  EXPECT_EQ(journal.state, kJournalStarted);
  EXPECT_EQ(journal.process_id, platform::GetCurrentProcessId());
  EXPECT_TRUE(OwnedByThisProcess(journal));

  const platform::Path recovery = JoinPath(engine_.paths.data_base, L"Vellmora.ostrevin-backup-A");
  const EntryIdentity pie64{{7, 42}, L"S-1-5-32-544"};
  ASSERT_TRUE(JournalPie64RecoveryRoot(recovery, pie64));
  std::vector<RootTransaction> records = {MakeRootTransaction(
      "ProgramFiles", L"C:\\source", engine_.paths.InstallDir(), L"0F1E-ID")};
  records[0].destination_existed = true;
  records[0].previous_identity = EntryIdentity{{0xFFFFFFFF, 1ull << 60}, L"S-1-5-18"};
  ASSERT_TRUE(JournalRoots(records, kJournalPreserving));
  ASSERT_TRUE(JournalState(kJournalActivated));
  ASSERT_EQ(ReadJournal(&journal), JournalRead::kPresent);
  EXPECT_EQ(journal.state, kJournalActivated);
  EXPECT_EQ(journal.transaction_id, L"0F1E-ID");
  EXPECT_EQ(journal.pie64_recovery_root, recovery);
  ASSERT_EQ(journal.roots.size(), 1u);
  EXPECT_EQ(journal.roots[0].name, "ProgramFiles");
  EXPECT_TRUE(journal.roots[0].destination_existed);
  EXPECT_EQ(journal.roots[0].target, engine_.paths.InstallDir());
  EXPECT_EQ(journal.roots[0].staging, records[0].staging_path);
  EXPECT_EQ(journal.roots[0].backup, records[0].backup_path);
  EXPECT_EQ(journal.roots[0].moved, records[0].previous_identity);
  EXPECT_EQ(journal.pie64_moved, pie64);

  EndJournal();
  EXPECT_EQ(ReadJournal(&journal), JournalRead::kAbsent);
}

TEST_F(InterruptedOperationTest, TextsThatAreNoWholeJournalAreRefused) {
  RecoveryJournal journal;
  for (const wchar_t* text : {L"", L"state=started\nprocess=1\n", L"garbage",
                              L"state=started\nprocess=1\nprocess_start=x\n",
                              L"state=started\nprocess=1\nprocess_start=2\nroot=A|1|t|s\n",
                              L"state=started\nprocess=1\nprocess_start=2\nnew_field=1\n",
                              L"state=started\nprocess=1\nprocess_start=2\nroot=A|1|t|s|b|1|2\n",
                              L"state=started\nprocess=1\nprocess_start=2\nroot=A|1|t|s|b|x|2|S\n",
                              L"state=started\nprocess=1\nprocess_start=2\npie64_moved=1|2|\n"}) {
    EXPECT_FALSE(ParseJournal(text, &journal)) << ToUtf8(text);
  }
  EXPECT_TRUE(ParseJournal(L"state=started\nprocess=1\nprocess_start=2\n", &journal));
  // A journal of an earlier build names its roots without their identity.
  ASSERT_TRUE(ParseJournal(L"state=preserved\nprocess=1\nprocess_start=2\nroot=A|1|t|s|b\n",
                           &journal));
  ASSERT_EQ(journal.roots.size(), 1u);
  EXPECT_FALSE(journal.roots[0].moved.has_value());
}

TEST_F(InterruptedOperationTest, AnEndedProcesssJournalIsRolledBackAndItsPie64DataPutBack) {
  const RecoveryJournal journal = LeaveInterruptedEngine();
  std::string message;
  ASSERT_TRUE(Recover(&message)) << message << LogText();
  EXPECT_EQ(ReadTree(engine_.paths.InstallDir()), kOldRoot);
  TreeManifest data_with_pie64 = kOldRoot;
  for (const auto& [name, content] : kUserPie64) data_with_pie64[L"Engine\\Pie64\\" + name] = content;
  EXPECT_EQ(ReadTree(engine_.paths.DataDir()), data_with_pie64);
  for (const JournalRoot& root : journal.roots) {
    EXPECT_FALSE(Exists(root.staging)) << ToUtf8(root.staging);
    EXPECT_FALSE(Exists(root.backup)) << ToUtf8(root.backup);
    EXPECT_FALSE(Exists(root.staging + L".failed")) << ToUtf8(root.staging);
  }
  EXPECT_FALSE(Exists(journal.pie64_recovery_root));
  EXPECT_FALSE(JournalKept());
  const std::string log = LogText();
  EXPECT_NE(log.find("Recovery notice: the previous ProgramFiles is put back from"),
            std::string::npos) << log;
  EXPECT_NE(log.find("Recovery notice: the preserved Pie64 data is put back from"),
            std::string::npos) << log;
}

// The crash sweep's reinstall point 1491 (the Pie64 recovery root made, its journal record not yet
// written): the stopped run left a Vellmora.ostrevin-backup-<GUID> folder that nothing named. A
// stop at the record, or at the move of the data into the root, must leave only what the next
// run's recovery removes or puts back.
TEST_F(InterruptedOperationTest, APie64PreservationStoppedAnywhereLeavesNoRootNothingNames) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  const platform::Path pie64 = Pie64Directory(engine_);
  for (const sim::Fault& stop :
       {sim::Fault{"reg_set", L"HKLM\\SOFTWARE\\Ostrevin\\Vellmora", 1, sim::kFaultThrow},
        sim::Fault{"move", L"*\\Engine\\Pie64", 1, sim::kFaultThrow}}) {
    SCOPED_TRACE(stop.kind);
    WriteTree(pie64, kUserPie64);
    ASSERT_TRUE(BeginJournal("pie64"));
    sim::InjectFault(stop);
    platform::Path recovery_path;
    EXPECT_THROW(PreserveExistingPie64(engine_, &recovery_path), std::runtime_error);
    sim::ClearFaults();
    HandOverJournal();

    std::string message;
    ASSERT_TRUE(Recover(&message)) << message << LogText();
    EXPECT_EQ(ReadTree(pie64), kUserPie64);
    std::vector<platform::DirectoryEntry> entries;
    ASSERT_EQ(platform::ListDirectory(engine_.paths.data_base, &entries), 0u);
    for (const platform::DirectoryEntry& entry : entries) {
      EXPECT_EQ(entry.name.find(L".ostrevin-backup-"), std::wstring::npos) << ToUtf8(entry.name);
    }
    EXPECT_FALSE(JournalKept());
  }
#endif
}

TEST_F(InterruptedOperationTest, TheJournalOfAProcessThatStillRunsIsLeftAloneUntilItIsKilled) {
  SleepingChildren children;
  const RecoveryJournal journal = LeaveInterruptedEngineOfARunningProcess(children);

  std::string message;
  EXPECT_FALSE(Recover(&message));
  EXPECT_EQ(message, "Another Vellmora operation is in progress.");
  EXPECT_TRUE(JournalKept());
  EXPECT_EQ(ReadTree(journal.roots[0].backup), kOldRoot);
  EXPECT_EQ(ReadTree(journal.roots[0].staging), kNewRoot);
  EXPECT_FALSE(Exists(engine_.paths.InstallDir()));
  EXPECT_EQ(ReadTree(JoinPath(journal.pie64_recovery_root, L"Pie64")), kUserPie64);

  // Ended from outside, as the Task Manager does: the next run completes its journal.
  KillFromOutside(journal.process_id);
  EXPECT_TRUE(Recover(&message)) << message << LogText();
  EXPECT_EQ(ReadTree(engine_.paths.InstallDir()), kOldRoot);
  EXPECT_FALSE(JournalKept());
}

// A journal whose owner runs belongs to an operation in progress: the machine is busy, and
// nothing calls it interrupted until the owner has ended.
TEST_F(InterruptedOperationTest, TheJournalOfARunningOperationIsABusyMachineNotAnInterruptedOne) {
  SleepingChildren children;
  const RecoveryJournal journal = LeaveInterruptedEngineOfARunningProcess(children);
  const std::string owner = "process " + std::to_string(journal.process_id);

  EXPECT_EQ(InterruptedOperationNotice(),
            "Found at start: another Vellmora operation (engine, " + owner +
                ", state preserved) is in progress.");
  EXPECT_FALSE(InterruptedOperationWaits());
  const InterruptedOperationOutlook outlook = LookAtInterruptedOperation();
  EXPECT_EQ(outlook.kind, InterruptedOperationOutlook::Kind::kBusy);
  EXPECT_EQ(outlook.text, "another Vellmora operation (engine, " + owner +
                              ", state preserved) is in progress; the machine is busy until it "
                              "ends.");
  std::string message;
  bool busy = false;
  EXPECT_FALSE(RecoverInterruptedOperation(engine_, &message, &busy));
  EXPECT_TRUE(busy);

  KillFromOutside(journal.process_id);
  EXPECT_EQ(InterruptedOperationNotice(),
            "Recovery notice: an interrupted engine operation (" + owner +
                ", state preserved) was found at start; the next operation repairs it.");
  EXPECT_TRUE(InterruptedOperationWaits());
  EXPECT_EQ(LookAtInterruptedOperation().kind, InterruptedOperationOutlook::Kind::kCompletes);
}

// An operation that ends with its journal kept hands it over: its process, still open, is no
// longer its owner, and the next operation of any process completes it.
TEST_F(InterruptedOperationTest, AnOperationThatEndsWithItsJournalHandsItOver) {
  ASSERT_TRUE(BeginJournal("engine"));
  { JournalHandover end_of_operation; }
  RecoveryJournal journal;
  ASSERT_EQ(ReadJournal(&journal), JournalRead::kPresent);
  EXPECT_EQ(journal.process_id, platform::GetCurrentProcessId());
  EXPECT_FALSE(OwnedByThisProcess(journal));
  EXPECT_FALSE(OwnerRunsElsewhere(journal));
  EXPECT_TRUE(InterruptedOperationWaits());
  EndJournal();  // not its owner any more: the journal stays for the recovery
  std::string message;
  EXPECT_TRUE(Recover(&message)) << message << LogText();
  EXPECT_FALSE(JournalKept());

  // One that ended its journal itself hands nothing over.
  ASSERT_TRUE(BeginJournal("pie64"));
  EndJournal();
  HandOverJournal();
  EXPECT_FALSE(JournalKept());
}

TEST_F(InterruptedOperationTest, ALaterProcessWithTheOwnersIdIsNotTheOwner) {
  RecoveryJournal journal = LeaveInterruptedEngine();
  SleepingChildren children;
  journal.process_id = children.ProcessId(children.Start(machine_.In(L"other\\other.exe")));
  ASSERT_EQ(platform::GetProcessStartTime(journal.process_id, &journal.process_start),
            platform::kErrorSuccess);
  journal.process_start += 1;
  Write(journal);
  std::string message;
  EXPECT_TRUE(Recover(&message)) << message << LogText();
  EXPECT_EQ(ReadTree(engine_.paths.InstallDir()), kOldRoot);
}

TEST_F(InterruptedOperationTest, AnUnreadableTreeRefusesAndKeepsEverything) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  const RecoveryJournal journal = LeaveInterruptedEngine();
  sim::InjectFault({"list_directory", journal.roots[1].backup, 1, platform::kErrorAccessDenied});
  std::string message;
  EXPECT_FALSE(Recover(&message));
  EXPECT_NE(message.find(ToUtf8(journal.roots[0].backup)), std::string::npos) << message;
  EXPECT_NE(message.find(ToUtf8(journal.roots[1].backup)), std::string::npos) << message;
  EXPECT_NE(message.find(ToUtf8(journal.pie64_recovery_root)), std::string::npos) << message;
  EXPECT_TRUE(JournalKept());
  EXPECT_EQ(ReadTree(journal.roots[0].backup), kOldRoot);
  EXPECT_EQ(ReadTree(journal.roots[0].staging), kNewRoot);
  EXPECT_EQ(ReadTree(journal.roots[1].backup), kOldRoot);
  EXPECT_EQ(ReadTree(engine_.paths.DataDir()), kNewRoot);
  EXPECT_EQ(ReadTree(JoinPath(journal.pie64_recovery_root, L"Pie64")), kUserPie64);
#endif
}

// A root that did not exist before the run had nothing moved to its backup name: whatever stands
// there was put there by someone else, in a folder ordinary users may write, and never becomes
// the root (a planted "Vellmora.exe" would otherwise be the program directory the next elevated
// run starts).
TEST_F(InterruptedOperationTest, NothingIsPutBackForARootThatDidNotExistBeforeTheRun) {
  const platform::Path program = engine_.paths.InstallDir();
  const platform::Path backup = program + L".ostrevin-old-0123";
  const TreeManifest planted = {{L"Vellmora.exe", "planted"}};
  for (const char* state : {kJournalPreserving, kJournalPreserved, kJournalActivated}) {
    SCOPED_TRACE(state);
    RemoveTestTree(program);
    RemoveTestTree(backup);
    RecoveryJournal journal;
    journal.operation = "engine";
    journal.transaction_id = L"0123";
    journal.state = state;
    journal.roots = {{"ProgramFiles", false, program, program + L".ostrevin-new-0123", backup,
                      {}}};
    PlantAsUser(backup, planted);
    // Even an identity in the journal proves nothing for a root that had nothing to move.
    journal.roots[0].moved = IdentityOf(backup);
    Write(journal);
    std::string message;
    ASSERT_TRUE(Recover(&message)) << message << LogText();
    EXPECT_FALSE(Exists(program));
    EXPECT_EQ(ReadTree(backup), planted) << "left alone, not deleted";
    EXPECT_FALSE(JournalKept());
    const std::string log = LogText();
    EXPECT_NE(log.find("Recovery notice: " + ToUtf8(backup) +
                       " is not the previous ProgramFiles this operation moved there; it is not "
                       "put back and was left alone."),
              std::string::npos) << log;
  }
}

// For a root that existed, only the tree of the identity recorded before the move goes back. A
// journal without one (an earlier build's) or a tree swapped in at the backup name refuses the
// recovery with everything kept; Pie64 data that does not prove itself stays where it is.
TEST_F(InterruptedOperationTest, APreviousTreeGoesBackOnlyWhenItIsTheOneThatWasMoved) {
  struct Case {
    const char* what;
    bool record_identity;
    bool swap_in_planted;
  };
  const TreeManifest planted = {{L"Vellmora.exe", "planted"}};
  for (const Case& test : {Case{"an earlier build's journal", false, false},
                           Case{"a tree swapped in at the backup name", true, true}}) {
    SCOPED_TRACE(test.what);
    RemoveTestTree(machine_.In(L"moved-away"));
    RecoveryJournal journal = LeaveInterruptedEngine();
    const platform::Path backup = journal.roots[0].backup;
    if (!test.record_identity) journal.roots[0].moved.reset();
    if (test.swap_in_planted) {
      ASSERT_EQ(platform::MoveFileExW(backup, machine_.In(L"moved-away"), 0),
                platform::kErrorSuccess);
      PlantAsUser(backup, planted);
    }
    Write(journal);
    const TreeManifest backup_before = ReadTree(backup);
    std::string message;
    EXPECT_FALSE(Recover(&message));
    EXPECT_NE(message.find("could not be repaired automatically; nothing was deleted"),
              std::string::npos) << message;
    EXPECT_NE(message.find(ToUtf8(backup)), std::string::npos) << message;
    EXPECT_TRUE(JournalKept());
    EXPECT_FALSE(Exists(engine_.paths.InstallDir()));
    EXPECT_EQ(ReadTree(backup), backup_before);
    EXPECT_EQ(ReadTree(journal.roots[0].staging), kNewRoot);
    EXPECT_EQ(ReadTree(engine_.paths.DataDir()), kNewRoot);
    const InterruptedOperationOutlook outlook = LookAtInterruptedOperation();
    EXPECT_NE(outlook.text.find(ToUtf8(backup) + " is not the tree it moved there"),
              std::string::npos);
    EXPECT_EQ(outlook.kind, InterruptedOperationOutlook::Kind::kRefuses);
    RemoveJournal();
    for (const JournalRoot& root : journal.roots) {
      RemoveTestTree(root.backup);
      RemoveTestTree(root.staging);
    }
    RemoveTestTree(engine_.paths.DataDir());
    RemoveTestTree(journal.pie64_recovery_root);
  }

  // Pie64 data planted at the recovery root's name is never moved into the instance. The moved
  // tree is taken away, not deleted: a host file system may give a new folder the number of one
  // just deleted (Wine's file index is that number), which NTFS never does at once.
  RecoveryJournal journal = LeaveInterruptedEngine();
  const platform::Path preserved = JoinPath(journal.pie64_recovery_root, L"Pie64");
  ASSERT_EQ(platform::MoveFileExW(preserved, machine_.In(L"pie64-moved-away"), 0),
            platform::kErrorSuccess);
  PlantAsUser(preserved, kUserPie64);
  std::string message;
  ASSERT_TRUE(Recover(&message)) << message << LogText();
  EXPECT_EQ(ReadTree(engine_.paths.InstallDir()), kOldRoot);
  EXPECT_EQ(ReadTree(engine_.paths.DataDir()), kOldRoot);
  EXPECT_EQ(ReadTree(preserved), kUserPie64);
  const std::string log = LogText();
  EXPECT_NE(log.find("Recovery notice: " + ToUtf8(preserved) +
                     " is not the Pie64 data this operation moved there; it is not put back and "
                     "was left alone."),
            std::string::npos) << log;
}

// The staging directories a killed run left: only the recorded trees of processes that ended go,
// each only as a plain directory at its recorded path; the parent goes with the last of them.
TEST_F(InterruptedOperationTest, TheStagingTreesOfEndedRunsGoAndNothingElse) {
  const platform::Path parent = L"C:\\.VellmoraInstaller";
  const platform::Path ended = JoinPath(parent, L"Vellmora-ended");
  const platform::Path live = JoinPath(parent, L"Vellmora-live");
  const platform::Path mine = JoinPath(parent, L"Vellmora-mine");
  const platform::Path missing = JoinPath(parent, L"Vellmora-missing");
  const platform::Path elsewhere = machine_.In(L"Vellmora-elsewhere");
  const platform::Path link = JoinPath(parent, L"Vellmora-link");
  const platform::Path linked = machine_.In(L"linked");
  const TreeManifest staged = {{L"7z.exe", "tool"}, {L"EnginePackage\\payload.bin", "payload"}};
  // The parent is one a user made, as on a drive whose root lets users make folders: what it holds
  // may be theirs too.
  bool junctions = false;
  AsOrdinaryUser([&] {
    for (const platform::Path& tree : {ended, live, mine}) WriteTree(tree, staged);
    junctions = platform::CreateJunction(link, linked) == platform::kErrorSuccess;
  });
  for (const platform::Path& tree : {elsewhere, linked}) WriteTree(tree, staged);

  SleepingChildren children;
  RecoveryJournal record;
  record.operation = "staging";
  auto write_record = [&](const platform::Path& directory) {
    record.staging_directory = directory;
    ASSERT_TRUE(WriteRegistryStringFlushed(
        RegistryRoot::kLocalMachine, L"SOFTWARE\\Ostrevin\\Vellmora",
        (kStagingJournalPrefix + LastComponent(directory)).c_str(), FormatJournal(record)));
  };
  for (const platform::Path& directory : {ended, missing, elsewhere, link}) write_record(directory);
  record.process_id = children.ProcessId(children.Start(machine_.In(L"live\\VellmoraSetup.exe")));
  ASSERT_EQ(platform::GetProcessStartTime(record.process_id, &record.process_start),
            platform::kErrorSuccess);
  write_record(live);
  ASSERT_TRUE(JournalStagingDirectory(mine));
  auto recorded = [] {
    std::vector<platform::Path> directories;
    for (const RecoveryJournal& known : ReadStagingJournals()) {
      directories.push_back(known.staging_directory);
    }
    std::sort(directories.begin(), directories.end());
    return directories;
  };

  std::string message;
#if VELLMORA_PLATFORM_SIM
  // The trees go through the held parent, never by a path a user could redirect meanwhile.
  sim::SetByPathTripwire(true);
#endif
  ASSERT_TRUE(Recover(&message)) << message << LogText();
#if VELLMORA_PLATFORM_SIM
  EXPECT_EQ(UnallowedTripwireFindings(), std::vector<std::string>{});
#endif
  EXPECT_FALSE(Exists(ended));
  EXPECT_EQ(ReadTree(live), staged) << "a run that still runs uses its staging directory";
  EXPECT_EQ(ReadTree(mine), staged);
  EXPECT_EQ(ReadTree(elsewhere), staged) << "only a staging directory's path is ever removed";
  EXPECT_EQ(ReadTree(linked), staged) << "a link is never followed";
  EXPECT_EQ(recorded(), (std::vector<platform::Path>{live, mine}));
  const std::string log = LogText();
  EXPECT_NE(log.find("Recovery notice: the staging directory " + ToUtf8(ended) +
                     " of the ended process 0 is removed."),
            std::string::npos) << log;
  EXPECT_NE(log.find("Recovery notice: the staging directory " + ToUtf8(elsewhere) +
                     " of the ended process 0 is not a plain staging directory; it was left "
                     "alone."),
            std::string::npos) << log;
  if (junctions) {
    EXPECT_TRUE(Exists(link));
    RemoveTestTree(link);
  }

  // Once the other run has ended too and this one has removed its own, the parent goes as well.
  KillFromOutside(record.process_id);
  RemoveTestTree(mine);
  ASSERT_TRUE(ForgetStagingDirectory(mine));
  ASSERT_TRUE(Recover(&message)) << message << LogText();
#if VELLMORA_PLATFORM_SIM
  EXPECT_EQ(UnallowedTripwireFindings(), std::vector<std::string>{});
#endif
  EXPECT_FALSE(Exists(live));
  EXPECT_FALSE(Exists(parent));
  EXPECT_TRUE(recorded().empty());
}

}  // namespace
}  // namespace vellmora::testing
