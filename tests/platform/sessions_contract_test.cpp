#include "platform/sessions.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/accounts.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "support/test_machine.h"
#include "support/wine_detection.h"

#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#endif

namespace vellmora::testing {
namespace {

using platform::RegistryRoot;

std::wstring TokenUserText() {
  platform::Sid user;
  std::wstring text;
  EXPECT_EQ(platform::GetTokenUser(&user), platform::kErrorSuccess);
  EXPECT_EQ(platform::ConvertSidToStringSidW(user, &text), platform::kErrorSuccess);
  return text;
}

bool WriteString(RegistryRoot root, const std::wstring& key_path, const std::wstring& text) {
  platform::RegistryKey key;
  if (platform::RegCreateKeyExW(root, key_path, platform::kKeySetValue, &key) !=
      platform::kErrorSuccess) {
    return false;
  }
  std::u16string units(text.begin(), text.end());
  return platform::RegSetValueExW(key, L"Value", platform::kRegSz,
                                  reinterpret_cast<const std::uint8_t*>(units.c_str()),
                                  static_cast<std::uint32_t>((units.size() + 1) * 2)) ==
         platform::kErrorSuccess;
}

bool KeyExists(RegistryRoot root, const std::wstring& key_path) {
  platform::RegistryKey key;
  return platform::RegOpenKeyExW(root, key_path, platform::kKeyQueryValue, &key) ==
         platform::kErrorSuccess;
}

// The running user's hive is HKEY_USERS\<their SID>: a key written through one is seen through the
// other.
TEST(SessionsContract, TheRunningUsersHiveIsReachedBelowHkeyUsersByTheirSid) {
  TestMachine machine;
  const std::wstring sid = TokenUserText();
  ASSERT_TRUE(WriteString(RegistryRoot::kCurrentUser, machine.ScratchKey(), L"mine"));
  EXPECT_TRUE(KeyExists(RegistryRoot::kUsers, sid + L"\\" + machine.ScratchKey()));
  if (RunningUnderWine()) GTEST_SKIP() << "Wine lets any key be made below HKEY_USERS";
  platform::RegistryKey key;
  EXPECT_NE(platform::RegCreateKeyExW(RegistryRoot::kUsers, L"NotAHive\\Software",
                                      platform::kKeySetValue, &key),
            platform::kErrorSuccess);
}

TEST(SessionsContract, AProcessOfADesktopUserRunsOutsideSessionZeroAndGetsNoConsoleToken) {
  TestMachine machine;
  if (TokenUserText() == platform::kLocalSystemSid) GTEST_SKIP() << "the suite runs as LocalSystem";
  std::uint32_t session = 0;
  ASSERT_EQ(platform::GetCurrentProcessSessionId(&session), platform::kErrorSuccess);
  if (RunningUnderWine()) GTEST_SKIP() << "Wine has no terminal services to refuse the token";
  EXPECT_NE(session, 0u);
  platform::UniqueHandle token;
  EXPECT_EQ(platform::QueryConsoleUserToken(&token), platform::kErrorPrivilegeNotHeld);
}

#if VELLMORA_PLATFORM_SIM
// Run as LocalSystem, the process's own folders and HKEY_CURRENT_USER are the system profile's;
// the console user's token leads to theirs.
TEST(SessionsContract, LocalSystemReachesTheConsoleUsersProfileAndHiveThroughTheirToken) {
  TestMachine machine;
  sim::SetLocalSystem(true);
  EXPECT_EQ(TokenUserText(), platform::kLocalSystemSid);
  std::uint32_t session = 1;
  ASSERT_EQ(platform::GetCurrentProcessSessionId(&session), platform::kErrorSuccess);
  EXPECT_EQ(session, 0u);

  platform::Path own;
  ASSERT_EQ(platform::SHGetKnownFolderPath(platform::KnownFolder::kLocalAppData, true, &own),
            platform::kErrorSuccess);
  EXPECT_EQ(own, L"C:\\Windows\\System32\\config\\systemprofile\\AppData\\Local");

  platform::UniqueHandle token;
  ASSERT_EQ(platform::QueryConsoleUserToken(&token), platform::kErrorSuccess);
  platform::Sid user;
  std::wstring user_text;
  ASSERT_EQ(platform::GetTokenUserOf(token, &user), platform::kErrorSuccess);
  ASSERT_EQ(platform::ConvertSidToStringSidW(user, &user_text), platform::kErrorSuccess);
  EXPECT_EQ(user_text, sim::MachineUserSid());
  platform::Path theirs;
  ASSERT_EQ(
      platform::SHGetKnownFolderPathOfToken(platform::KnownFolder::kDesktop, true, token, &theirs),
      platform::kErrorSuccess);
  EXPECT_EQ(theirs, L"C:\\Users\\vellmora\\Desktop");

  ASSERT_TRUE(WriteString(RegistryRoot::kCurrentUser, L"Software\\SystemOnly", L"system"));
  EXPECT_TRUE(KeyExists(RegistryRoot::kUsers, L"S-1-5-18\\Software\\SystemOnly"));
  ASSERT_TRUE(WriteString(RegistryRoot::kUsers, user_text + L"\\Software\\UserOnly", L"user"));
  EXPECT_FALSE(KeyExists(RegistryRoot::kCurrentUser, L"Software\\UserOnly"));
  sim::SetLocalSystem(false);
  EXPECT_TRUE(KeyExists(RegistryRoot::kCurrentUser, L"Software\\UserOnly"));
  EXPECT_FALSE(KeyExists(RegistryRoot::kCurrentUser, L"Software\\SystemOnly"));

  sim::SetLocalSystem(true);
  sim::SetConsoleUserSignedIn(false);
  platform::UniqueHandle nobody;
  EXPECT_EQ(platform::QueryConsoleUserToken(&nobody), platform::kErrorNoToken);
}
#endif

}  // namespace
}  // namespace vellmora::testing
