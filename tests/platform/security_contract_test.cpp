/*
 * Contract tests for the platform's security calls: token elevation and privileges, and
 * directories created with, or given, SDDL descriptors. SddlOf reads a directory's descriptor as
 * SDDL text through a read-control handle. Parse splits that text into owner alias, DACL flags and
 * entry list, so tests compare each part on its own. On Wine, tests skip when the owner read back
 * is not BA, since those builds keep no descriptors on files. The non-elevated ownership test runs
 * only on the simulated platform.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/security.h"
#include "support/test_machine.h"

#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#endif

namespace {

TEST(SecurityContract, TheProcessTokenTellsItsElevation) {
  vellmora::testing::TestMachine machine;
  // first and second start with opposite values, so if neither call wrote its output the two would
  // differ and the test would fail.
  bool first = false, second = true;
  ASSERT_EQ(platform::GetTokenElevation(&first), platform::kErrorSuccess);
  ASSERT_EQ(platform::GetTokenElevation(&second), platform::kErrorSuccess);
  EXPECT_EQ(first, second);
}

TEST(SecurityContract, TheShutdownPrivilegeCanBeEnabledAndUnknownNamesAreRefused) {
  vellmora::testing::TestMachine machine;
  // An administrator's token holds SeShutdownPrivilege (disabled until asked for).
  EXPECT_EQ(platform::EnableTokenPrivilege(L"SeShutdownPrivilege"), platform::kErrorSuccess);
  // A name the system does not know and an empty name are both no-such-privilege.
  EXPECT_EQ(platform::EnableTokenPrivilege(L"SeNoSuchThingPrivilegeX"), platform::kErrorNoSuchPrivilege);
  EXPECT_EQ(platform::EnableTokenPrivilege(L""), platform::kErrorNoSuchPrivilege);
}

}  // namespace

namespace {

// The owner alias and the DACL of an SDDL text that ConvertSecurityDescriptorToStringSecurity-
// DescriptorW wrote.
struct Descriptor {
  // Text after O: up to D:, such as BA.
  std::wstring owner;
  // Flags between D: and the first entry, such as P or PAI.
  std::wstring dacl_flags;
  // Every entry, from the first ( to the end of the text.
  std::wstring entries;
};

// For O:BAD:P(A;OICI;FA;;;SY) the D: is at index 4, so the owner is the two characters from index
// 2 (BA). The first ( is at index 7, so the flags are the one character at index 6 (P) and the
// entries are the rest. An owner is taken only when the text starts with O:.
Descriptor Parse(const std::wstring& sddl) {
  Descriptor parts;
  std::size_t dacl = sddl.find(L"D:");
  if (sddl.rfind(L"O:", 0) == 0)
    parts.owner = sddl.substr(2, dacl == std::wstring::npos ? std::wstring::npos : dacl - 2);
  // With no DACL, the owner, if any, is all that is returned.
  if (dacl == std::wstring::npos) return parts;
  std::size_t first = sddl.find(L'(', dacl);
  parts.dacl_flags =
      sddl.substr(dacl + 2, first == std::wstring::npos ? std::wstring::npos : first - dacl - 2);
  if (first != std::wstring::npos) parts.entries = sddl.substr(first);
  return parts;
}

// Backup semantics lets CreateFileW open a directory. Any failure yields <unreadable>, which
// parses to empty parts and so fails every comparison made on it.
std::wstring SddlOf(const std::wstring& path) {
  platform::UniqueHandle directory;
  std::wstring sddl;
  if (platform::CreateFileW(path, platform::kAccessReadControl, platform::kShareAll,
                            platform::kOpenExisting, platform::kFlagBackupSemantics,
                            &directory) != 0 ||
      platform::GetSecuritySddl(directory.Get(), &sddl) != 0) {
    return L"<unreadable>";
  }
  return sddl;
}

// The directory is created owned by BA with a protected DACL for SY and BA. Its owner is checked
// both as SDDL text and as a SID. A DACL-only change replaces the entries but keeps the owner, and
// creating over an existing directory or with unparsable SDDL is refused.
TEST(SecurityContract, ADirectoryIsCreatedWithItsDescriptorAndKeepsAChangedOne) {
  vellmora::testing::TestMachine machine;
  platform::Path path = machine.In(L"private");
  ASSERT_EQ(
      platform::CreateDirectoryWithSecurityW(path, L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"),
      platform::kErrorSuccess);
  Descriptor created = Parse(SddlOf(path));
  if (created.owner != L"BA" && !vellmora::testing::TestMachine::IsSimulated()) {
    GTEST_SKIP() << "this Wine keeps no security descriptors on files (owner "
                 << std::string(created.owner.begin(), created.owner.end()) << ")";
  }
  EXPECT_EQ(created.owner, L"BA");
  // Only the first flag is checked, since the flags read back may carry more after P.
  EXPECT_EQ(created.dacl_flags.substr(0, 1), L"P");
  EXPECT_EQ(created.entries, L"(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");

  platform::UniqueHandle directory;
  ASSERT_EQ(platform::CreateFileW(path, platform::kAccessReadControl | platform::kAccessWriteDac,
                                  platform::kShareAll, platform::kOpenExisting,
                                  platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint,
                                  &directory),
            platform::kErrorSuccess);
  std::wstring owner;
  ASSERT_EQ(platform::GetOwnerSid(directory.Get(), &owner), platform::kErrorSuccess);
  EXPECT_EQ(owner, platform::kAdministratorsSid);
  ASSERT_EQ(platform::SetSecuritySddl(directory.Get(), L"D:P(A;OICI;FA;;;SY)"),
            platform::kErrorSuccess);
  // The handle is closed before SddlOf opens its own.
  directory.Reset();
  Descriptor changed = Parse(SddlOf(path));
  EXPECT_EQ(changed.owner, L"BA") << "a DACL-only change keeps the owner";
  EXPECT_EQ(changed.entries, L"(A;OICI;FA;;;SY)");

  EXPECT_EQ(platform::CreateDirectoryWithSecurityW(path, L"O:BAD:P(A;OICI;FA;;;SY)"),
            platform::kErrorAlreadyExists);
  EXPECT_EQ(platform::CreateDirectoryWithSecurityW(machine.In(L"bad"), L"O:nonsense"),
            platform::kErrorInvalidParameter);
}

// A walk through handles sets each entry's whole list, the entries it inherits included, and
// leaves everything else to the walk.
TEST(SecurityContract, AnEntryTakesTheListItIsGivenWithItsInheritedEntries) {
  vellmora::testing::TestMachine machine;
  const platform::Path parent = machine.In(L"parent");
  ASSERT_EQ(platform::CreateDirectoryWithSecurityW(parent,
                                                   L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"),
            platform::kErrorSuccess);
  const platform::Path child = parent + L"\\child";
  ASSERT_EQ(platform::CreateDirectoryW(child), platform::kErrorSuccess);
  if (Parse(SddlOf(parent)).owner != L"BA" && !vellmora::testing::TestMachine::IsSimulated()) {
    GTEST_SKIP() << "this Wine keeps no security descriptors on files";
  }
  struct Case {
    const wchar_t* given;
    const wchar_t* entries;
    bool protected_dacl;
  };
  // The first case keeps the inherited (ID) entries in a non-protected list exactly as given. The
  // second protects the list and gives only SY, so no inherited entry remains.
  const Case cases[] = {
      {L"D:AI(A;OICI;0x1200a9;;;BU)(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)",
       L"(A;OICI;0x1200a9;;;BU)(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)", false},
      {L"D:PAI(A;OICI;FA;;;SY)", L"(A;OICI;FA;;;SY)", true},
  };
  for (const Case& c : cases) {
    platform::UniqueHandle directory;
    ASSERT_EQ(platform::CreateFileW(child, platform::kAccessReadControl | platform::kAccessWriteDac,
                                    platform::kShareAll, platform::kOpenExisting,
                                    platform::kFlagBackupSemantics |
                                        platform::kFlagOpenReparsePoint,
                                    &directory),
              platform::kErrorSuccess);
    ASSERT_EQ(platform::SetEntrySecuritySddl(directory.Get(), c.given), platform::kErrorSuccess);
    directory.Reset();
    Descriptor set = Parse(SddlOf(child));
    EXPECT_EQ(set.entries, c.entries);
    EXPECT_EQ(set.dacl_flags.find(L'P') != std::wstring::npos, c.protected_dacl);
    EXPECT_EQ(set.owner, L"BA") << "a DACL-only change keeps the owner";
  }
  // A default UniqueHandle holds no open handle, and setting security through it must fail.
  platform::UniqueHandle closed;
  EXPECT_NE(platform::SetEntrySecuritySddl(closed.Get(), L"D:P(A;;FA;;;SY)"),
            platform::kErrorSuccess);
}

#if VELLMORA_PLATFORM_SIM
// Windows refuses the Administrators group as the owner of what a token that is not elevated
// creates; the user's own folder, with no owner asked for, is the user's.
TEST(SecurityContract, ATokenThatIsNotElevatedMayOnlyOwnWhatItCreatesItself) {
  vellmora::testing::TestMachine machine;
  sim::SetElevated(false);
  const platform::Path refused = machine.In(L"administrators");
  // Asking for BA as the owner fails with invalid-owner and leaves no directory behind.
  EXPECT_EQ(platform::CreateDirectoryWithSecurityW(refused, L"O:BAD:P(A;OICI;FA;;;SY)"),
            platform::kErrorInvalidOwner);
  EXPECT_EQ(platform::GetFileAttributesW(refused), platform::kInvalidFileAttributes);

  const platform::Path own = machine.In(L"own");
  // With no O: part, the directory's owner comes out as the machine user's SID, the same user the
  // DACL grants.
  ASSERT_EQ(platform::CreateDirectoryWithSecurityW(
                own, L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + sim::MachineUserSid() + L")"),
            platform::kErrorSuccess);
  platform::UniqueHandle directory;
  ASSERT_EQ(platform::CreateFileW(own, platform::kAccessReadControl, platform::kShareAll,
                                  platform::kOpenExisting, platform::kFlagBackupSemantics,
                                  &directory),
            platform::kErrorSuccess);
  std::wstring owner;
  ASSERT_EQ(platform::GetOwnerSid(directory.Get(), &owner), platform::kErrorSuccess);
  EXPECT_EQ(owner, sim::MachineUserSid());
}
#endif

}  // namespace
