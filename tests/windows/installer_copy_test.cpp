/*
 * Tests CopyInstallerForUninstall and RemoveEarlierInstallerCopy against the engine's paths. The
 * fixture makes the running test executable the installer, so every copy can be compared byte for
 * byte with GetModuleFileNameW. Each copy is expected in its own "Setup-" folder under
 * InstallerFolder(), and the security checks read each descriptor back as SDDL and pick its DACL
 * entries apart with DaclEntries and OrdinaryUsersMayWrite. Failure paths are checked through the
 * exact log line they write, and tests that need junctions, an exact descriptor or ownership
 * control skip or run only on the simulated machine.
 */
#include "windows/installer_copy.h"

#include "base/file_helpers.h"
#include "base/path_helpers.h"
#include "base/system_errors.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/security.h"
#include "windows/windows_test.h"

namespace vellmora::testing {
namespace {

class InstallerCopyTest : public WindowsTest {
 protected:
  // Needed by the first test, which compares the copy with the running executable's own bytes.
  InstallerCopyTest() { UseRunningExecutableAsInstaller(); }

  // The expected parent of every "Setup-" folder a copy is placed in.
  platform::Path InstallerFolder() {
    return JoinPath(engine_.paths.program_data, L"Vellmora-Installer");
  }
  static bool Exists(const platform::Path& path) {
    // Any entry counts, file or directory, so this also shows whether a whole folder was removed.
    return platform::GetFileAttributesW(path) != platform::kInvalidFileAttributes;
  }
  // The owner and DACL as Windows writes them; empty (and the test skips) where the system keeps
  // no security descriptors on files.
  static std::wstring SddlOf(const platform::Path& path) {
    // Read-control access with backup semantics lets the same call open both the folder and the
    // file; a failure is recorded without stopping the test.
    platform::UniqueHandle object;
    std::wstring sddl;
    if (platform::CreateFileW(path, platform::kAccessReadControl, platform::kShareAll,
                              platform::kOpenExisting, platform::kFlagBackupSemantics,
                              &object) != platform::kErrorSuccess ||
        platform::GetSecuritySddl(object.Get(), &sddl) != platform::kErrorSuccess) {
      ADD_FAILURE() << "no security descriptor for " << ToUtf8(path);
    }
    return sddl;
  }
  // The first allow entry that lets Users, Everyone or Authenticated Users do more than read and
  // execute; empty when there is none.
  static std::wstring OrdinaryUsersMayWrite(const std::wstring& sddl) {
    // With no DACL this is empty and the loop finds nothing, so the result is empty.
    const std::wstring entries = DaclEntries(sddl);
    for (std::size_t open = entries.find(L'('); open != std::wstring::npos;
         open = entries.find(L'(', open + 1)) {
      // Takes one whole entry, e.g. "(A;OICI;FA;;;BU)", from its opening parenthesis to its
      // closing one.
      const std::wstring entry = entries.substr(open, entries.find(L')', open) - open + 1);
      const std::size_t sid = entry.rfind(L';') + 1;
      // The SID is the last field; the trailing ')' is dropped, so the example gives "BU".
      const std::wstring who = entry.substr(sid, entry.size() - 1 - sid);
      if (who != L"BU" && who != L"WD" && who != L"AU" && who != L"S-1-5-32-545") continue;
      // The rights are the third field: skip the type and the flags, so the example gives "FA".
      const std::size_t rights_start = entry.find(L';', entry.find(L';') + 1) + 1;
      const std::wstring rights =
          entry.substr(rights_start, entry.find(L';', rights_start) - rights_start);
      // Only allow entries count, so a deny entry for these groups is never reported; allow rights
      // outside the four accepted read-or-execute forms are, so "FA" for BU is returned.
      if (entry.rfind(L"(A;", 0) == 0 && rights != L"FR" && rights != L"FX" &&
          rights != L"0x1200a9" && rights != L"0x120089") {
        return entry;
      }
    }
    return L"";
  }
  static std::wstring DaclEntries(const std::wstring& sddl) {
    const std::size_t dacl = sddl.find(L"D:");
    // Everything from the first '(' after "D:" to the end of the string, so entries are compared
    // in their written order.
    return dacl == std::wstring::npos ? L"" : sddl.substr(sddl.find(L'(', dacl));
  }
};

TEST_F(InstallerCopyTest, TheCopyIsTheRunningInstallerInAPrivateFolderOfItsOwn) {
  const platform::Path copy = CopyInstallerForUninstall(engine_);
  ASSERT_FALSE(copy.empty()) << LogText();
  EXPECT_EQ(LastComponent(copy), L"VellmoraSetup.exe");
  const platform::Path folder = ParentPath(copy);
  EXPECT_EQ(ParentPath(folder), InstallerFolder());
  EXPECT_EQ(LastComponent(folder).substr(0, 6), L"Setup-");
  // "Setup-" is 6 characters, and a hyphenated GUID without braces, like the
  // 00000000-0000-0000-0000-000000000000 used below, is 36.
  EXPECT_EQ(LastComponent(folder).size(), 6u + 36u);

  std::string original;
  std::string copied;
  ASSERT_TRUE(ReadWholeFile(platform::GetModuleFileNameW(), &original));
  ASSERT_TRUE(ReadWholeFile(copy, &copied));
  EXPECT_GT(copied.size(), 0u);
  EXPECT_TRUE(copied == original) << "the copy differs from the running executable";
  std::vector<platform::DirectoryEntry> entries;
  ASSERT_EQ(platform::ListDirectory(folder, &entries), 0u);
  // Exactly one entry: the copy itself, with no leftover from writing it.
  EXPECT_EQ(entries.size(), 1u) << "no temporary file is left beside the copy";

  // Read back on every system: LocalSystem has full control, and no ordinary user may write to
  // the folder or the copy.
  for (const platform::Path& path : {folder, copy}) {
    const std::wstring sddl = SddlOf(path);
    SCOPED_TRACE(ToUtf8(sddl));
    // Matches any allow entry that gives full access to LocalSystem whatever its flags, e.g.
    // "(A;OICI;FA;;;SY)" on the folder or "(A;ID;FA;;;SY)" on the file.
    EXPECT_NE(DaclEntries(sddl).find(L";FA;;;SY)"), std::wstring::npos);
    EXPECT_EQ(OrdinaryUsersMayWrite(sddl), L"");
  }
}

TEST_F(InstallerCopyTest, TheCopysFolderHasExactlyThePrivateDescriptor) {
  const platform::Path copy = CopyInstallerForUninstall(engine_);
  ASSERT_FALSE(copy.empty()) << LogText();
  const platform::Path folder = ParentPath(copy);
  const std::wstring folder_sddl = SddlOf(folder);
  // On a real system that keeps no protected DACL, the exact comparison below cannot hold.
  if (!TestMachine::IsSimulated() && folder_sddl.find(L"D:P") == std::wstring::npos) {
    GTEST_SKIP() << "this Wine records neither the requested owner nor the protection: "
                 << ToUtf8(folder_sddl);
  }
  // Owner must be the Administrators group, and "D:P" means the DACL does not take entries from
  // the parent.
  EXPECT_EQ(folder_sddl.substr(0, 4), L"O:BA") << ToUtf8(folder_sddl);
  EXPECT_NE(folder_sddl.find(L"D:P"), std::wstring::npos) << ToUtf8(folder_sddl);
  // Two entries and no more, both inheritable by files and subfolders (OICI); any additional
  // entry, including one for ordinary users, fails the comparison.
  EXPECT_EQ(DaclEntries(folder_sddl), L"(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)") << ToUtf8(folder_sddl);
  // The copy itself has only what the folder passes down.
  const std::wstring copy_sddl = SddlOf(copy);
  // "ID" marks entries inherited from the folder; the file has no explicit entries of its own.
  EXPECT_EQ(DaclEntries(copy_sddl), L"(A;ID;FA;;;SY)(A;ID;FA;;;BA)") << ToUtf8(copy_sddl);
#if VELLMORA_PLATFORM_SIM
  for (const std::wstring& sid : {sim::MachineUserSid(), std::wstring(platform::kUsersSid)}) {
    for (const platform::Path& path : {folder, copy}) {
      const sim::Access access = sim::EffectiveAccess(path, sid);
      // Neither the machine's user nor the Users group gets any read, write or execute access to
      // either path.
      EXPECT_FALSE(access.read || access.write || access.execute) << ToUtf8(path);
    }
  }
#endif
}

TEST_F(InstallerCopyTest, EveryCopyGetsAFreshFolder) {
  const platform::Path first = CopyInstallerForUninstall(engine_);
  const platform::Path second = CopyInstallerForUninstall(engine_);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // Each call makes a new folder; the first copy must still exist after the second call.
  EXPECT_NE(ParentPath(first), ParentPath(second));
  EXPECT_TRUE(Exists(first));
}

// Whoever controls the installer folder could later swap the copy's folder for one of their own.
TEST_F(InstallerCopyTest, AnInstallerFolderThatIsALinkIsRefused) {
  const platform::Path elsewhere = machine_.In(L"elsewhere");
  ASSERT_TRUE(MakeTestDirectories(elsewhere));
  // The installer folder is made a junction to another folder before any copy exists.
  if (platform::CreateJunction(InstallerFolder(), elsewhere) != platform::kErrorSuccess) {
    GTEST_SKIP() << "no junctions on this system";
  }
  // The copy is refused rather than written through the link.
  EXPECT_TRUE(CopyInstallerForUninstall(engine_).empty());
  EXPECT_EQ(LogText(), "Could not keep a copy of the installer for the uninstall entry: " +
                           ToUtf8(InstallerFolder()) + " (Windows error 4395: " +
                           SystemErrorText(platform::kErrorReparsePointEncountered) + ").\n");
  std::vector<platform::DirectoryEntry> entries;
  // The link's target must stay empty, so nothing was written through the junction before the
  // refusal.
  ASSERT_EQ(platform::ListDirectory(elsewhere, &entries), 0u);
  EXPECT_TRUE(entries.empty());
  // Removes the junction, so the folder no longer redirects once the test ends.
  platform::RemoveDirectoryW(InstallerFolder());
}

TEST_F(InstallerCopyTest, AnExistingInstallerFolderMustBeOwnedByTheAdministrators) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  // Made by an ordinary user before the installer ever ran.
  sim::SetElevated(false);
  ASSERT_EQ(platform::CreateDirectoryW(InstallerFolder()), 0u);
  sim::SetElevated(true);
  // Elevation is restored first, so the refusal comes from the folder's owner and not from missing
  // rights.
  EXPECT_TRUE(CopyInstallerForUninstall(engine_).empty());
  EXPECT_EQ(LogText(), "Could not keep a copy of the installer for the uninstall entry: " +
                           ToUtf8(InstallerFolder()) + " (Windows error 1307: " +
                           SystemErrorText(platform::kErrorInvalidOwner) + ").\n");
  std::vector<platform::DirectoryEntry> entries;
  // Nothing was put into the refused folder.
  ASSERT_EQ(platform::ListDirectory(InstallerFolder(), &entries), 0u);
  EXPECT_TRUE(entries.empty());

  // One the installer made earlier (the log's folder) is used.
  RemoveTestTree(InstallerFolder());
  // Created while elevated, with a Logs subfolder inside, so the folder already exists and is not
  // empty when the copy is made.
  ASSERT_TRUE(MakeTestDirectories(JoinPath(InstallerFolder(), L"Logs")));
  EXPECT_FALSE(CopyInstallerForUninstall(engine_).empty()) << LogText();
#endif
}

TEST_F(InstallerCopyTest, OnlyAnEarlierCopyOfThisShapeIsRemoved) {
  const platform::Path current = CopyInstallerForUninstall(engine_);
  const platform::Path earlier = CopyInstallerForUninstall(engine_);
  ASSERT_FALSE(current.empty());
  ASSERT_FALSE(earlier.empty());
  // A folder of the right name outside the installer folder, and one of another name inside it.
  const platform::Path foreign =
      machine_.In(L"Other\\Setup-00000000-0000-0000-0000-000000000000\\VellmoraSetup.exe");
  const platform::Path other_name = JoinPath(InstallerFolder(), L"Tools\\VellmoraSetup.exe");
  for (const platform::Path& path : {foreign, other_name}) {
    ASSERT_TRUE(MakeTestDirectories(ParentPath(path)));
    ASSERT_TRUE(WriteTestFile(path, "x"));
  }
  struct Case {
    std::wstring uninstall_string;
    platform::Path kept;
  };
  // Each case must leave its path in place: wrong location, wrong folder name, an unquoted
  // command, and the current copy itself.
  const Case kept[] = {
      {QuoteArgument(foreign), foreign},
      {QuoteArgument(other_name), other_name},
      {earlier, earlier},  // not quoted: not what this installer writes
      {QuoteArgument(current), current},
  };
  for (const Case& c : kept) {
    SCOPED_TRACE(ToUtf8(c.uninstall_string));
    // The cases run one after another on the same files, so every later case still finds what the
    // earlier ones kept.
    RemoveEarlierInstallerCopy(engine_, c.uninstall_string, current);
    EXPECT_TRUE(Exists(c.kept));
  }
  // Only the quoted earlier copy inside the installer folder qualifies, and its whole "Setup-"
  // folder goes.
  RemoveEarlierInstallerCopy(engine_, QuoteArgument(earlier), current);
  EXPECT_FALSE(Exists(ParentPath(earlier)));
  EXPECT_TRUE(Exists(current));
  // Neither the kept cases nor the removal write anything to the log.
  EXPECT_EQ(LogText(), "");
}

}  // namespace
}  // namespace vellmora::testing
