/*
 * Tests GUID text, environment reads, the system and runtime folders, and DetectInstallPaths
 * together with InstallPaths::IsValid. Environment variables are changed through the platform
 * layer and set back from saved copies. On the simulated machine, the system directory and a known
 * folder are overridden to reach the refusal cases. Each unsafe-paths row starts from freshly
 * detected paths that are valid, changes one thing and expects IsValid to fail.
 */
#include "base/system_helpers.h"

#include <cwchar>
#include <cwctype>

#include "base/install_paths.h"
#include "base/path_helpers.h"
#include "app_test.h"
#include "platform/paths.h"

namespace vellmora::testing {
namespace {

class SystemHelpersTest : public AppTest {};

// Accepts only 36 characters with hyphens at positions 8, 13, 18 and 23 and upper-case hex
// elsewhere. A lower-case GUID therefore fails.
bool IsGuidText(const std::wstring& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != L'-'
               : !(std::iswdigit(static_cast<wint_t>(text[i])) || (text[i] >= L'A' && text[i] <= L'F'))) {
      return false;
    }
  }
  return true;
}

TEST_F(SystemHelpersTest, GuidTextsHaveTheirTwoShapes) {
  std::wstring bare = NewGuidString(false);
  // The braced form is 38 characters, the 36 of the bare form plus two braces. The two calls must
  // give different GUIDs.
  std::wstring braced = NewGuidString(true);
  EXPECT_TRUE(IsGuidText(bare)) << bare.size();
  ASSERT_EQ(braced.size(), 38u);
  EXPECT_EQ(braced.front(), L'{');
  EXPECT_EQ(braced.back(), L'}');
  EXPECT_TRUE(IsGuidText(braced.substr(1, 36)));
  EXPECT_NE(bare, braced.substr(1, 36));

  platform::Guid fixed{0x0123ABCD, 0x00EF, 0x4A5B, {0xC0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF}};
  // Data1 prints as eight digits, and Data2 and Data3 as four each with leading zeros kept (00EF).
  // The first two Data4 bytes form one group and the last six form the final group.
  EXPECT_EQ(FormatGuid(fixed, true), L"{0123ABCD-00EF-4A5B-C001-0203040506FF}");
}

TEST_F(SystemHelpersTest, EnvironmentValuesOutsideOneTo32767CharactersAreEmpty) {
  std::wstring value = L"C:\\Program Files";
  ASSERT_EQ(platform::SetEnvironmentVariableW(L"VELLMORA_TEST_VALUE", &value), 0u);
  // The value was set under the upper-case name and is read back through the lower-case one.
  EXPECT_EQ(ReadEnvironmentVariable(L"vellmora_test_value"), value) << "names ignore case";
  // Windows itself keeps at most 32,766 characters; longer values exist only where a platform
  // allows them, and then must read as empty.
  std::wstring longest(32766, L'x');
  ASSERT_EQ(platform::SetEnvironmentVariableW(L"VELLMORA_TEST_VALUE", &longest), 0u);
  // The longest value Windows keeps comes back whole.
  EXPECT_EQ(ReadEnvironmentVariable(L"VELLMORA_TEST_VALUE").size(), 32766u);
#if VELLMORA_PLATFORM_SIM
  std::wstring too_long(32768, L'x');
  ASSERT_EQ(platform::SetEnvironmentVariableW(L"VELLMORA_TEST_VALUE", &too_long), 0u);
  // A value of 32768 characters, past the 32767 limit, reads as empty.
  EXPECT_EQ(ReadEnvironmentVariable(L"VELLMORA_TEST_VALUE").size(), 0u);
#endif
  // A null value removes the variable, which then reads as empty.
  platform::SetEnvironmentVariableW(L"VELLMORA_TEST_VALUE", nullptr);
  EXPECT_EQ(ReadEnvironmentVariable(L"VELLMORA_TEST_VALUE"), L"");
}

TEST_F(SystemHelpersTest, SystemAndRuntimeFolders) {
  // PathKey yields the lower-case form, so the check does not depend on the case the system
  // reports.
  EXPECT_EQ(PathKey(System32Dir()), L"c:\\windows\\system32");
  EXPECT_EQ(RuntimeDirOf(L"D:\\ProgramData\\Vellmora"),
            L"D:\\ProgramData\\Vellmora\\Runtime\\Pellucador_kta5");
  platform::Path temp = TemporaryDirectory();
  ASSERT_FALSE(temp.empty());
  // TemporaryDirectory ends in a backslash, so file names can be appended directly.
  EXPECT_EQ(temp.back(), L'\\');
}

TEST_F(SystemHelpersTest, TheSystemFolderComesFromTheSystemNotFromSystemRoot) {
  std::wstring saved;
  platform::GetEnvironmentVariableW(L"SystemRoot", &saved);
  Path expected = System32Dir();
  ASSERT_FALSE(expected.empty());
  // The result must not move whether SystemRoot holds another folder, is empty, or (below) is
  // unset; saved is put back at the end.
  for (std::wstring planted : {std::wstring(L"C:\\Users\\Public\\Downloads"), std::wstring(L"")}) {
    platform::SetEnvironmentVariableW(L"SystemRoot", &planted);
    EXPECT_EQ(System32Dir(), expected);
  }
  platform::SetEnvironmentVariableW(L"SystemRoot", nullptr);
  EXPECT_EQ(System32Dir(), expected);
  platform::SetEnvironmentVariableW(L"SystemRoot", &saved);
}

// Everything the installer runs from the system folder would otherwise be looked for relative to
// whatever folder is current.
TEST_F(SystemHelpersTest, ASystemFolderThatIsNotAbsoluteIsRefused) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  for (const wchar_t* broken :
       {L"Windows\\System32", L"\\Windows\\System32", L"C:Windows\\System32", L"C:", L""}) {
    sim::SetSystemDirectory(broken);
    EXPECT_EQ(System32Dir(), L"") << std::string(broken, broken + std::wcslen(broken));
  }
  sim::SetSystemDirectory(L"D:\\Windows\\System32");
  // A full path on another drive is returned unchanged.
  EXPECT_EQ(System32Dir(), L"D:\\Windows\\System32");
#endif
}

TEST_F(SystemHelpersTest, AMissingKnownFolderMakesThePathsUnsafe) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  EXPECT_TRUE(DetectInstallPaths().IsValid());
  // With the Programs folder empty, start_menu_folder is empty and the paths as a whole become
  // invalid.
  sim::SetKnownFolder(platform::KnownFolder::kPrograms, L"");
  InstallPaths paths = DetectInstallPaths();
  EXPECT_EQ(paths.start_menu_folder, L"");
  EXPECT_FALSE(paths.IsValid());
#endif
}

struct UnsafePathsCase {
  const char* name;
  void (*change)(InstallPaths* paths);
};

TEST_F(SystemHelpersTest, ProductFoldersThatCoincideOrNestAreUnsafe) {
  const UnsafePathsCase cases[] = {
      {"the same folder", [](InstallPaths* p) { p->data_base = p->install_base; }},
      {"the same folder in other letters", [](InstallPaths* p) {
         p->install_base = L"C:\\";
         p->data_base = L"c:/";
       }},
      {"data inside the program folder", [](InstallPaths* p) { p->data_base = p->InstallDir(); }},
      {"program folder inside the data", [](InstallPaths* p) { p->install_base = p->DataDir(); }},
      {"a relative base", [](InstallPaths* p) { p->install_base = L"Vellmora"; }},
      {"an empty Desktop", [](InstallPaths* p) { p->desktop.clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Detection runs again for each row, so one row's change does not carry into the next.
    InstallPaths paths = DetectInstallPaths();
    ASSERT_TRUE(paths.IsValid());
    c.change(&paths);
    EXPECT_FALSE(paths.IsValid());
  }
}

TEST_F(SystemHelpersTest, ProgramFilesFallsBackFromProgramW6432) {
  std::wstring saved;
  ASSERT_EQ(platform::GetEnvironmentVariableW(L"ProgramW6432", &saved), 0u);
  std::wstring other = L"D:\\Program Files";
  platform::SetEnvironmentVariableW(L"ProgramW6432", nullptr);
  platform::SetEnvironmentVariableW(L"ProgramFiles", &other);
  // The paths are detected while ProgramW6432 is unset, so program_files comes from ProgramFiles.
  InstallPaths paths = DetectInstallPaths();
  platform::SetEnvironmentVariableW(L"ProgramW6432", &saved);
  platform::SetEnvironmentVariableW(L"ProgramFiles", &saved);
  EXPECT_EQ(paths.program_files, other);
  // Derived from D:\Program Files: install_base is its drive root, D:\, and data_base is that root
  // plus ProgramData.
  EXPECT_EQ(paths.install_base, L"D:\\");
  EXPECT_EQ(paths.data_base, L"D:\\ProgramData");
}

}  // namespace
}  // namespace vellmora::testing
