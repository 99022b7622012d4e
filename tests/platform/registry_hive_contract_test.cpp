// Loading the hive of a user who is not signed in below HKEY_USERS, and letting it go.

#include <gtest/gtest.h>

#include <string>

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "support/test_machine.h"
#include "support/wine_detection.h"

#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#endif

namespace vellmora::testing {
namespace {

using platform::RegistryRoot;

// True when the key opens with query-value access; any error, not only not-found, counts as
// absent.
bool KeyExists(RegistryRoot root, const std::wstring& key_path) {
  platform::RegistryKey key;
  return platform::RegOpenKeyExW(root, key_path, platform::kKeyQueryValue, &key) ==
         platform::kErrorSuccess;
}

// The hive path points into a folder that does not exist. That must give path-not-found, distinct
// from the file-not-found of a missing file in an existing folder, and leave no key of that name
// under HKEY_USERS.
TEST(RegistryHiveContract, AHiveFileInAMissingFolderIsNotLoaded) {
  TestMachine machine;
  if (RunningUnderWine()) GTEST_SKIP() << "Wine's hive loading is not Windows'";
  // Both privileges must be enabled. If either cannot be, the token is not an administrator's and
  // the test skips.
  if (platform::EnableTokenPrivilege(L"SeRestorePrivilege") != platform::kErrorSuccess ||
      platform::EnableTokenPrivilege(L"SeBackupPrivilege") != platform::kErrorSuccess) {
    GTEST_SKIP() << "loading a hive needs an administrator's token";
  }
  EXPECT_EQ(platform::RegLoadKeyW(L"VellmoraContractHive", machine.In(L"missing\\NTUSER.DAT")),
            platform::kErrorPathNotFound);
  EXPECT_FALSE(KeyExists(RegistryRoot::kUsers, L"VellmoraContractHive"));
}

#if VELLMORA_PLATFORM_SIM
void EnableHivePrivileges() {
  ASSERT_EQ(platform::EnableTokenPrivilege(L"SeRestorePrivilege"), platform::kErrorSuccess);
  ASSERT_EQ(platform::EnableTokenPrivilege(L"SeBackupPrivilege"), platform::kErrorSuccess);
}

// The machine's user, with a key of their own, signed out while a process runs as LocalSystem.
class SignedOutUserHive : public ::testing::Test {
 protected:
  // The key and the profile path are taken while the process still runs as the machine's user.
  // Only then does the simulation switch to LocalSystem and sign that user out, so the user's keys
  // are no longer present under their SID.
  void SetUp() override {
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegCreateKeyExW(RegistryRoot::kCurrentUser, L"Software\\Kept",
                                        platform::kKeySetValue, &key),
              platform::kErrorSuccess);
    ASSERT_EQ(platform::SHGetKnownFolderPath(platform::KnownFolder::kProfile, false, &profile_),
              platform::kErrorSuccess);
    sim::SetLocalSystem(true);
    sim::SetConsoleUserSignedIn(false);
  }
  // The user's hive file, in the profile folder recorded by SetUp.
  platform::Path HiveFile() const { return profile_ + L"\\NTUSER.DAT"; }

  TestMachine machine_;
  // Read from the simulation when the fixture is constructed, before SetUp runs.
  const std::wstring sid_ = sim::MachineUserSid();
  platform::Path profile_;
};

// Loaded as Away, the hive's keys appear only under that name. Kept is deleted through it, and the
// hive unloads once its open key is closed; a second unload then finds nothing. On sign-in the
// user's own Software key is present without Kept, so the deletion reached the hive file.
TEST_F(SignedOutUserHive, ItsKeysShowOnlyUnderTheNameItIsLoadedAsUntilItIsUnloaded) {
  EXPECT_FALSE(KeyExists(RegistryRoot::kUsers, sid_ + L"\\Software\\Kept"));
  EnableHivePrivileges();
  ASSERT_EQ(platform::RegLoadKeyW(L"Away", HiveFile()), platform::kErrorSuccess);
  EXPECT_TRUE(KeyExists(RegistryRoot::kUsers, L"Away\\Software\\Kept"));
  EXPECT_FALSE(KeyExists(RegistryRoot::kUsers, sid_ + L"\\Software\\Kept"));
  {
    platform::RegistryKey software;
    ASSERT_EQ(platform::RegOpenKeyExW(RegistryRoot::kUsers, L"Away\\Software",
                                      platform::kKeyRead | platform::kDelete, &software),
              platform::kErrorSuccess);
    ASSERT_EQ(platform::RegDeleteTreeW(software, L"Kept"), platform::kErrorSuccess);
    // Windows refuses to unload a hive while a key of it is open.
    EXPECT_EQ(platform::RegUnLoadKeyW(L"Away"), platform::kErrorAccessDenied);
  }
  // software went out of scope at the closing brace, so no key of the hive is open now.
  ASSERT_EQ(platform::RegUnLoadKeyW(L"Away"), platform::kErrorSuccess);
  EXPECT_FALSE(KeyExists(RegistryRoot::kUsers, L"Away"));
  EXPECT_EQ(platform::RegUnLoadKeyW(L"Away"), platform::kErrorFileNotFound);
  // The change was made in the user's own hive: they find it when they sign in.
  EXPECT_FALSE(KeyExists(RegistryRoot::kUsers, sid_ + L"\\Software"));
  sim::SetConsoleUserSignedIn(true);
  EXPECT_TRUE(KeyExists(RegistryRoot::kUsers, sid_ + L"\\Software"));
  EXPECT_FALSE(KeyExists(RegistryRoot::kUsers, sid_ + L"\\Software\\Kept"));
}

// While Away is loaded, a second load of the same file is a sharing violation. Signing in then
// shows the same keys under the SID as well, and unloading Away leaves the user's copy in place.
TEST_F(SignedOutUserHive, ALoadedHiveIsInUseAndAUserWhoSignsInFindsItLoaded) {
  EnableHivePrivileges();
  ASSERT_EQ(platform::RegLoadKeyW(L"Away", HiveFile()), platform::kErrorSuccess);
  EXPECT_EQ(platform::RegLoadKeyW(L"AwayAgain", HiveFile()), platform::kErrorSharingViolation);
  sim::SetConsoleUserSignedIn(true);
  EXPECT_TRUE(KeyExists(RegistryRoot::kUsers, sid_ + L"\\Software\\Kept"));
  EXPECT_TRUE(KeyExists(RegistryRoot::kUsers, L"Away\\Software\\Kept"));
  ASSERT_EQ(platform::RegUnLoadKeyW(L"Away"), platform::kErrorSuccess);
  EXPECT_TRUE(KeyExists(RegistryRoot::kUsers, sid_ + L"\\Software\\Kept"));
  // The system holds a signed-in user's hive file.
  EXPECT_EQ(platform::RegLoadKeyW(L"Away", HiveFile()), platform::kErrorSharingViolation);
}

// With no privileges, and then with SeRestorePrivilege alone, loading gives privilege-not-held.
// With both, a file that is not a hive gives bad-db and a missing file in an existing folder gives
// file-not-found. None of these failures leaves Away loaded.
TEST_F(SignedOutUserHive, LoadingNeedsBothPrivilegesAndAFileThatHoldsAHive) {
  EXPECT_EQ(platform::RegLoadKeyW(L"Away", HiveFile()), platform::kErrorPrivilegeNotHeld);
  ASSERT_EQ(platform::EnableTokenPrivilege(L"SeRestorePrivilege"), platform::kErrorSuccess);
  EXPECT_EQ(platform::RegLoadKeyW(L"Away", HiveFile()), platform::kErrorPrivilegeNotHeld);
  ASSERT_EQ(platform::EnableTokenPrivilege(L"SeBackupPrivilege"), platform::kErrorSuccess);
  ASSERT_TRUE(WriteTestFile(machine_.In(L"plain.txt"), "not a hive"));
  EXPECT_EQ(platform::RegLoadKeyW(L"Away", machine_.In(L"plain.txt")), platform::kErrorBadDb);
  EXPECT_EQ(platform::RegLoadKeyW(L"Away", machine_.In(L"NTUSER.DAT")),
            platform::kErrorFileNotFound);
  EXPECT_FALSE(KeyExists(RegistryRoot::kUsers, L"Away"));
}

// With elevation off, SeRestorePrivilege cannot be enabled (not-all-assigned), while
// SeShutdownPrivilege still can.
TEST(RegistryHiveContract, AStandardUsersTokenCannotEnableThePrivilegesHivesNeed) {
  TestMachine machine;
  sim::SetElevated(false);
  EXPECT_EQ(platform::EnableTokenPrivilege(L"SeRestorePrivilege"), platform::kErrorNotAllAssigned);
  EXPECT_EQ(platform::EnableTokenPrivilege(L"SeShutdownPrivilege"), platform::kErrorSuccess);
}
#endif

}  // namespace
}  // namespace vellmora::testing
