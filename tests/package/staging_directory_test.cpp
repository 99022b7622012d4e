/*
 * Tests staging directories, each a GUID-named folder under one parent on C:\. The registry
 * journal records each one while it lives, and the parent goes with the last of them. A parent
 * made by someone else is refused or replaced, depending on what it holds. The fixture points
 * install_base at C:\, clears the parent before and after each test, and forgets every journal
 * record left over. On the simulated machine, the tests watch by-path operations, started
 * processes and effective access to show that both levels end up private through handles, with no
 * icacls started where that is checked.
 */
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/path_helpers.h"
#include "base/product_registry_key.h"
#include "base/registry_access.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "package/package_test.h"
#include "placement/operation_guards.h"
#include "placement/recovery_journal.h"
#include "placement/staging_directory.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/security.h"
#include "support/ordinary_user.h"
#include "support/tripwire_allowance.h"

namespace vellmora::testing {
namespace {

// Every staging directory is made in this parent, because the fixture sets install_base to C:\.
constexpr const wchar_t* kParent = L"C:\\.VellmoraInstaller";

class StagingDirectoryTest : public PackageTest {
 protected:
  // Each test starts with no parent left behind by an earlier one.
  StagingDirectoryTest() {
    engine_.paths.install_base = L"C:\\";
    RemoveTestTree(kParent);
  }
  // Undoes any icacls failure a test set, then removes the parent and forgets every journal
  // record, so the next test sees no stale staging entries.
  ~StagingDirectoryTest() override {
#if VELLMORA_PLATFORM_SIM
    sim::SetSystemToolFailure(L"icacls.exe", {});
#endif
    RemoveTestTree(kParent);
    for (const std::wstring& directory : RecordedStagingDirectories()) {
      ForgetStagingDirectory(directory);
    }
  }

  static bool Exists(const std::wstring& path) {
    return platform::GetFileAttributesW(path) != platform::kInvalidFileAttributes;
  }

  // The record a killed run left: process 0 never runs an installer.
  static void WriteEndedRecord(const std::wstring& directory) {
    RecoveryJournal record;
    record.operation = "staging";
    record.staging_directory = directory;
    // The value name is the journal prefix plus the directory's last component, one value per
    // directory, so the code under test reads it as that directory's record.
    ASSERT_TRUE(WriteRegistryStringFlushed(
        RegistryRoot::kLocalMachine, kProductKey,
        (kStagingJournalPrefix + LastComponent(directory)).c_str(), FormatJournal(record)));
  }

  // Reads back every staging journal, so a test can compare the recorded directories.
  static std::vector<std::wstring> RecordedStagingDirectories() {
    std::vector<std::wstring> directories;
    for (const RecoveryJournal& record : ReadStagingJournals()) {
      directories.push_back(record.staging_directory);
    }
    return directories;
  }
};

TEST_F(StagingDirectoryTest, TheDirectoryIsAFreshGuidFolderRemovedWithItsParent) {
  std::wstring first = CreateStagingDirectory(engine_);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(ParentPath(first), kParent);
  EXPECT_EQ(LastComponent(first).substr(0, 9), L"Vellmora-");
  // That is 9 characters for the prefix and 36 for a GUID written as 32 hex digits and 4 hyphens.
  EXPECT_EQ(LastComponent(first).size(), 9u + 36u);
  EXPECT_EQ(RecordedStagingDirectories(), std::vector<std::wstring>{first})
      << "a killed run leaves the next one a record of it";
  // A file in the first directory shows that the parent is reused while it holds content.
  ASSERT_TRUE(WriteTestFile(first + L"\\7z.exe", "tool"));
  std::wstring second = CreateStagingDirectory(engine_);
  ASSERT_FALSE(second.empty()) << "a parent the installer made is used again";
  EXPECT_NE(first, second);
  // Removing the first directory leaves the parent for the second. Removing the second, the last
  // one, takes the parent and the last record with it.
  RemoveStagingDirectory(first);
  EXPECT_FALSE(Exists(first));
  EXPECT_TRUE(Exists(kParent)) << "the other staging directory still needs the parent";
  RemoveStagingDirectory(second);
  EXPECT_FALSE(Exists(kParent));
  EXPECT_TRUE(RecordedStagingDirectories().empty());
}

// The full installation keeps its staging directory while each procedure makes its own. The
// parent this process made is recognised by identity, not by the owner read back, which Wine
// makes up; and it stays this process's until the last staging directory goes.
TEST_F(StagingDirectoryTest, TheParentThisProcessMadeServesAgainWhateverItsOwnerReadsBackAs) {
  std::wstring first = CreateStagingDirectory(engine_);
  ASSERT_FALSE(first.empty());
#if VELLMORA_PLATFORM_SIM
  {
    // In the simulation the parent's owner is rewritten to the machine user; the next creation
    // must still accept the parent by identity.
    platform::UniqueHandle parent;
    ASSERT_EQ(platform::CreateFileW(kParent, platform::kAccessWriteOwner, platform::kShareRead |
                                        platform::kShareWrite, platform::kOpenExisting,
                                    platform::kFlagBackupSemantics, &parent),
              0u);
    ASSERT_EQ(platform::SetSecuritySddl(parent.Get(), L"O:" + sim::MachineUserSid()), 0u);
  }
#endif
  std::wstring second = CreateStagingDirectory(engine_);
  ASSERT_FALSE(second.empty()) << "the parent made by this process a moment ago is refused";
  // The process still holds a handle on the parent that refuses a rename, so the parent cannot be
  // swapped while staging directories live in it.
  EXPECT_EQ(platform::MoveFileExW(kParent, L"C:\\.VellmoraInstaller-moved", 0),
            platform::kErrorSharingViolation);
  RemoveStagingDirectory(second);
  EXPECT_EQ(platform::MoveFileExW(kParent, L"C:\\.VellmoraInstaller-moved", 0),
            platform::kErrorSharingViolation)
      << "the first staging directory still lives in it";
  RemoveStagingDirectory(first);
  EXPECT_FALSE(Exists(kParent));
}

// A folder named like a staging directory but lying outside the parent is left alone.
TEST_F(StagingDirectoryTest, OnlyStagingDirectoriesAreEverRemoved) {
  platform::Path elsewhere = machine_.In(L"Vellmora-keep");
  ASSERT_TRUE(MakeTestDirectories(elsewhere));
  RemoveStagingDirectory(elsewhere);
  EXPECT_TRUE(Exists(elsewhere));
}

TEST_F(StagingDirectoryTest, IsCreatedWithTheProtectedDescriptor) {
  std::wstring staging = CreateStagingDirectory(engine_);
  ASSERT_FALSE(staging.empty());
  // A skip under Wine must not leave the staging directory behind: the next suite's process
  // would have to replace a parent whose owner Wine makes up.
  StagingDirectoryGuard remove_on_exit(staging);
  // Both the parent and the staging directory must carry the same descriptor.
  for (const std::wstring& path : {std::wstring(kParent), staging}) {
    SCOPED_TRACE(ToUtf8(path));
    platform::UniqueHandle directory;
    ASSERT_EQ(
        platform::CreateFileW(path, platform::kAccessReadControl, platform::kShareAll,
                              platform::kOpenExisting, platform::kFlagBackupSemantics, &directory),
        0u);
    std::wstring sddl;
    ASSERT_EQ(platform::GetSecuritySddl(directory.Get(), &sddl), 0u);
    // Some Wine builds report no protected DACL at all. The test is then skipped, and the guard
    // still removes the staging directory.
    if (!TestMachine::IsSimulated() && sddl.find(L"D:P") == std::wstring::npos &&
        sddl.find(L"D:PAI") == std::wstring::npos) {
      GTEST_SKIP() << "this Wine keeps no security descriptors on files: " << ToUtf8(sddl);
    }
    // The owner must be Administrators, and the DACL must be protected with exactly two
    // full-access entries inherited by files and folders below: LocalSystem and Administrators.
    EXPECT_EQ(sddl.substr(0, 4), L"O:BA") << ToUtf8(sddl);
    std::size_t dacl = sddl.find(L"D:");
    ASSERT_NE(dacl, std::wstring::npos);
    EXPECT_EQ(sddl[dacl + 2], L'P') << "protected from inheritance: " << ToUtf8(sddl);
    std::wstring entries = sddl.substr(sddl.find(L'(', dacl));
    EXPECT_EQ(entries, L"(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)") << ToUtf8(sddl);
    std::wstring owner;
    ASSERT_EQ(platform::GetOwnerSid(directory.Get(), &owner), 0u);
    EXPECT_EQ(owner, platform::kAdministratorsSid);
  }
  RemoveStagingDirectory(staging);
}

#if VELLMORA_PLATFORM_SIM

// Only LocalSystem and Administrators, explicitly and protected from what C:\ passes down.
void ExpectPrivate(const std::wstring& path) {
  SCOPED_TRACE(ToUtf8(path));
  for (const std::wstring& sid : {sim::MachineUserSid(), std::wstring(platform::kUsersSid)}) {
    sim::Access access = sim::EffectiveAccess(path, sid);
    EXPECT_FALSE(access.read || access.write || access.execute) << ToUtf8(sid);
  }
  EXPECT_TRUE(sim::EffectiveAccess(path, platform::kAdministratorsSid).write);
  sim::AccessList list;
  ASSERT_TRUE(sim::EffectiveAccessList(path, &list));
  // Either owner is accepted, so the check does not depend on which of the two the creation set.
  EXPECT_TRUE(list.owner_sid == platform::kAdministratorsSid ||
              list.owner_sid == platform::kLocalSystemSid);
  for (const sim::AccessEntry& entry : list.entries) {
    EXPECT_TRUE(entry.sid == platform::kLocalSystemSid || entry.sid == platform::kAdministratorsSid)
        << ToUtf8(entry.sid);
  }
}

TEST_F(StagingDirectoryTest, BothLevelsArePrivateWithoutAnyToolRun) {
  // What an ordinary folder under C:\ would be: open to every signed-in user.
  platform::Path ordinary = L"C:\\ordinary-folder";
  ASSERT_TRUE(MakeTestDirectories(ordinary));
  EXPECT_TRUE(sim::EffectiveAccess(ordinary, sim::MachineUserSid()).write);
  RemoveTestTree(ordinary);

  std::wstring staging = CreateStagingDirectory(engine_);
  ASSERT_FALSE(staging.empty());
  ExpectPrivate(kParent);
  ExpectPrivate(staging);
  // A file written later must pick up the private entries from its folder.
  ASSERT_TRUE(WriteTestFile(staging + L"\\7z.dll", "library"));
  ExpectPrivate(staging + L"\\7z.dll");

  std::wstring another = CreateStagingDirectory(engine_);
  ASSERT_FALSE(another.empty());
  ExpectPrivate(another);
  // No process was started, so neither level was secured by running icacls.
  EXPECT_TRUE(sim::StartedProcesses().empty()) << "proved through handles, no icacls started";
}

// A parent whose owner proves nothing is never made private in place, since whoever made it may
// hold a handle that changes it later: one that holds nothing but the staging trees of ended runs
// is made anew; one that holds anything else is refused with everything in it kept. (Under Wine
// every parent a killed run left reads back like this one.)
TEST_F(StagingDirectoryTest, AParentAnOrdinaryUserMadeIsReplacedOnlyWhenItHoldsNoMoreThanEndedRuns) {
  enum Record { kNone, kEndedProcess, kThisProcess };
  struct Case {
    const char* what;
    const wchar_t* entry;
    Record record;
    bool replaced;
    bool link = false;  // the entry is a junction to a tree elsewhere
  };
  // The parent is replaced only when it is empty or holds only an ended run's recorded tree. This
  // run's own tree, an unrecorded tree, or a junction at a recorded name each make the creation
  // refuse.
  const Case cases[] = {
      {"empty", nullptr, kNone, true},
      {"an ended run's staging tree", L"Vellmora-ended", kEndedProcess, true},
      {"this run's staging tree", L"Vellmora-mine", kThisProcess, false},
      {"an unrecorded tree", L"Vellmora-unknown", kNone, false},
      {"a link at an ended run's recorded name", L"Vellmora-link", kEndedProcess, false, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    RemoveTestTree(kParent);
    // With no entry the parent stays empty. With a link, the files go into a tree elsewhere and
    // the entry becomes a junction to that tree.
    const std::wstring entry = test.entry ? JoinPath(kParent, test.entry) : L"";
    const std::wstring tree = test.link ? machine_.In(L"linked") : entry;
    const std::wstring tool = tree + L"\\EnginePackage\\7z.exe";
    // Whatever the user's parent holds may be theirs too.
    AsOrdinaryUser([&] {
      ASSERT_EQ(platform::CreateDirectoryW(kParent), 0u);
      if (test.entry) {
        ASSERT_TRUE(MakeTestDirectories(tree + L"\\EnginePackage"));
        ASSERT_TRUE(WriteTestFile(tool, "tool"));
      }
      if (test.link) {
        ASSERT_EQ(platform::CreateJunction(entry, tree), 0u);
      }
    });
    // This run's record comes from JournalStagingDirectory; an ended run's record is written by
    // hand.
    if (test.record == kThisProcess) {
      ASSERT_TRUE(JournalStagingDirectory(entry));
    } else if (test.record == kEndedProcess) {
      WriteEndedRecord(entry);
    }

    // Drains earlier lines, so only the creation's own lines are compared.
    NewLogLines();
    // From here on every by-path operation is recorded, and only allowed findings may appear.
    sim::SetByPathTripwire(true);
    const std::wstring staging = CreateStagingDirectory(engine_);
    EXPECT_EQ(UnallowedTripwireFindings(), std::vector<std::string>{})
        << "the user's parent is emptied and replaced through handles only";
    const std::vector<std::string> lines = NewLogLines();
    if (test.replaced) {
      ASSERT_FALSE(staging.empty());
      ExpectPrivate(kParent);
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          "Recovery notice: the staging parent C:\\.VellmoraInstaller, whose "
                          "owner could not be proved, was replaced."),
                lines.end());
      // The ended run's tree is removed together with the old parent.
      if (test.entry) {
        EXPECT_FALSE(Exists(entry));
      }
      EXPECT_EQ(RecordedStagingDirectories(), std::vector<std::wstring>{staging});
      RemoveStagingDirectory(staging);
      EXPECT_FALSE(Exists(kParent));
      EXPECT_TRUE(RecordedStagingDirectories().empty());
    } else {
      // On refusal there is no directory and one log line, the user's tool is kept, and the record
      // count stays unchanged.
      EXPECT_EQ(staging, L"");
      EXPECT_EQ(lines, (std::vector<std::string>{"Could not secure staging directory "
                                                 "C:\\.VellmoraInstaller: icacls exit=31, "
                                                 "Windows error=1307."}));
      EXPECT_TRUE(Exists(tool)) << "nothing but an ended run's tree is ever removed";
      EXPECT_EQ(RecordedStagingDirectories().size(), test.record == kNone ? 0u : 1u);
      // The record and the junction are cleared here, so the next case starts with nothing.
      if (test.record != kNone) ForgetStagingDirectory(entry);
      if (test.link) RemoveTestTree(entry);
    }
  }
}

TEST_F(StagingDirectoryTest, AParentThatIsALinkIsRefused) {
  platform::Path target = machine_.In(L"planted");
  ASSERT_TRUE(MakeTestDirectories(target));
  // A junction at the parent's name must be refused, and nothing may be created in its target.
  ASSERT_EQ(platform::CreateJunction(kParent, target), 0u);
  NewLogLines();
  EXPECT_EQ(CreateStagingDirectory(engine_), L"");
  EXPECT_EQ(NewLogLines(),
            (std::vector<std::string>{"Could not secure staging directory C:\\.VellmoraInstaller: "
                                      "icacls exit=31, Windows error=4395."}));
  std::vector<platform::DirectoryEntry> entries;
  ASSERT_EQ(platform::ListDirectory(target, &entries), 0u);
  EXPECT_TRUE(entries.empty());
  // Removes the junction alone, leaving its target as it was.
  platform::RemoveDirectoryW(kParent);
}

TEST_F(StagingDirectoryTest, AnOldAdministratorsParentIsSecuredAgain) {
  // An earlier installer made it with what C:\ passes down, which lets users modify it.
  ASSERT_EQ(platform::CreateDirectoryW(kParent), 0u);
  // Before creation the machine user may write to the parent, so the creation has to secure it.
  ASSERT_TRUE(sim::EffectiveAccess(kParent, sim::MachineUserSid()).write);
  std::wstring staging = CreateStagingDirectory(engine_);
  ASSERT_FALSE(staging.empty());
  // After creation both levels must be private.
  ExpectPrivate(kParent);
  ExpectPrivate(staging);
}

TEST_F(StagingDirectoryTest, AGuidFolderThatExistsAlreadyIsNeverUsed) {
  // The first creation of a GUID folder in the parent reports that it already exists. The creation
  // must fail rather than use that folder, and must remove the parent it made.
  sim::InjectFault({"create_directory", L"C:\\.VellmoraInstaller\\Vellmora-*", 1,
                    platform::kErrorAlreadyExists});
  NewLogLines();
  EXPECT_EQ(CreateStagingDirectory(engine_), L"");
  std::vector<std::string> lines = NewLogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      lines[0].rfind("Could not create staging directory C:\\.VellmoraInstaller\\Vellmora-", 0),
      0u);
  EXPECT_NE(lines[0].find(" (Windows error 183: Cannot create a file when that file already "
                          "exists.)."),
            std::string::npos)
      << lines[0];
  EXPECT_FALSE(Exists(kParent)) << "the parent made for it goes with it";
}

TEST_F(StagingDirectoryTest, AStagingDirectoryThatCannotBeOpenedToProveItsListLeavesNothingBehind) {
  // Opening the new staging directory fails with access denied. The failure shows up in the
  // securing message, and the directory, the parent and the record are all removed.
  sim::InjectFault({"create_file", L"C:\\.VellmoraInstaller\\Vellmora-*", 1,
                    platform::kErrorAccessDenied});
  NewLogLines();
  EXPECT_EQ(CreateStagingDirectory(engine_), L"");
  sim::ClearFaults();
  std::vector<std::string> lines = NewLogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      lines[0].rfind("Could not secure staging directory C:\\.VellmoraInstaller\\Vellmora-", 0),
      0u);
  // The line must end with exit 31 and Windows error 5, the injected access denied.
  const std::string ending = ": icacls exit=31, Windows error=5.";
  EXPECT_EQ(lines[0].substr(lines[0].size() - ending.size()), ending) << lines[0];
  EXPECT_FALSE(Exists(kParent));
  EXPECT_TRUE(RecordedStagingDirectories().empty());
}

TEST_F(StagingDirectoryTest, AnIcaclsPlantedWhereSystemRootPointsNeverRuns) {
  platform::Path planted = machine_.In(L"Windows");
  ASSERT_TRUE(MakeTestDirectories(planted + L"\\System32"));
  ASSERT_TRUE(WriteTestFile(planted + L"\\System32\\icacls.exe", "#!/bin/sh\nexit 0\n"));
  // SystemRoot now points at a sandbox Windows with its own icacls, yet System32Dir stays
  // C:\Windows\System32 and no process starts.
  platform::SetEnvironmentVariableW(L"SystemRoot", &planted);
  EXPECT_EQ(System32Dir(), L"C:\\Windows\\System32");
  std::wstring staging = CreateStagingDirectory(engine_);
  ASSERT_FALSE(staging.empty());
  EXPECT_TRUE(sim::StartedProcesses().empty());
}

// An elevated program that names a tool without its folder runs the first one Windows finds: one
// beside the running program, then one in the current folder, before the system folder's own.
TEST_F(StagingDirectoryTest, AnIcaclsBesideTheInstallerOrInTheCurrentFolderNeverRuns) {
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
  const std::string drive = machine_.SimRoot() + "/drives/D";
  std::filesystem::remove(drive);
  std::filesystem::create_directory_symlink(executable.parent_path(), drive);
  ASSERT_EQ(platform::GetModuleFileNameW(), L"D:\\" + executable.filename().wstring());
  const std::filesystem::path beside = executable.parent_path() / "icacls.exe";
  // Removes the icacls written beside the executable, even when an assertion ends the test early.
  struct Cleanup {
    std::filesystem::path file;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    }
  } cleanup{beside};
  // First one in the current folder alone, then one beside the installer as well.
  ASSERT_TRUE(WriteTestFile(machine_.In(L"icacls.exe"), "#!/bin/sh\nexit 0\n"));
  // The current folder becomes the sandbox, which holds a planted icacls.
  sim::SetCurrentDirectory(machine_.Sandbox());
  // Round 0 has only the current folder's copy; round 1 adds one beside the installer. Neither
  // round may start a process.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) {
      ASSERT_TRUE(WriteTestFile(L"D:\\icacls.exe", "#!/bin/sh\nexit 0\n"));
    }
    const std::size_t earlier = sim::StartedProcesses().size();
    const std::wstring staging = CreateStagingDirectory(engine_);
    ASSERT_FALSE(staging.empty());
    RemoveStagingDirectory(staging);
    EXPECT_EQ(sim::StartedProcesses().size(), earlier);
  }
}

#endif

}  // namespace
}  // namespace vellmora::testing

