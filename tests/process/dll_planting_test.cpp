// VellmoraSetup.exe started from a folder that holds a planted DLL under the name of every system
// library it uses that is not a known DLL: none of them may load, neither through the import
// table nor through a run-time load. Wine prefers its built-in DLLs to planted ones, so there only
// the libraries it does not build in (dwmapi, d3dcompiler_47) can show a planted load. What holds
// under Wine as on Windows is the import table: the shipped programs import known DLLs only, and
// a program that imports another one loads the copy beside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/files.h"
#include "support/child_process.h"
#include "support/test_machine.h"

#if !VELLMORA_PLATFORM_SIM
#include <windows.h>

#include "process/static_imports.h"
#endif

namespace vellmora::testing {
namespace {

// The DLL search order is Windows' own: the suite holds this test only in the Windows build.
#if !VELLMORA_PLATFORM_SIM

// shcore.dll is left out: it is on Windows' known-DLL list, but Wine resolves the imports of its own
// shell32 through the program's folder first, so a planted shcore.dll loads there under Wine only.
constexpr const wchar_t* kPlantedNames[] = {L"d3d11.dll",   L"dxgi.dll",     L"d3dcompiler_47.dll",
                                            L"dwmapi.dll",  L"winhttp.dll",  L"version.dll",
                                            L"iphlpapi.dll", L"uxtheme.dll", L"xinput1_4.dll"};

platform::Path WindowsPathOf(const char* build_path) { return FromUtf8(BuiltExecutable(build_path)); }

bool Exists(const platform::Path& path) {
  return platform::GetFileAttributesW(path) != platform::kInvalidFileAttributes;
}

class DllPlanting : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = machine_.In(L"Downloads");
    ASSERT_TRUE(MakeTestDirectories(folder_));
    setup_ = folder_ + L"\\VellmoraSetup.exe";
    ASSERT_EQ(platform::CopyFileW(WindowsPathOf(VELLMORA_SETUP_EXE), setup_, false), platform::kErrorSuccess);
    for (const wchar_t* name : kPlantedNames) {
      ASSERT_EQ(platform::CopyFileW(WindowsPathOf(VELLMORA_PLANTED_DLL), folder_ + L"\\" + name, false),
                platform::kErrorSuccess);
    }
  }

  TestMachine machine_;
  platform::Path folder_;
  platform::Path setup_;
};

TEST_F(DllPlanting, ThePlantedDllLeavesItsMarkWhenLoaded) {
  // The control: the stand-in does what the test relies on when it is loaded.
  const platform::Path control = folder_ + L"\\planted-control.dll";
  ASSERT_EQ(platform::CopyFileW(WindowsPathOf(VELLMORA_PLANTED_DLL), control, false), platform::kErrorSuccess);
  HMODULE loaded = ::LoadLibraryW(control.c_str());
  ASSERT_NE(loaded, nullptr);
  ::FreeLibrary(loaded);
  EXPECT_TRUE(Exists(control + L".loaded"));
}

TEST_F(DllPlanting, NoPlantedDllLoadsIntoTheInstaller) {
  for (const wchar_t* command_line : {L"", L"--install-all C:", L"--debug-registry C:"}) {
    ChildResult result = RunChild(ToUtf8(setup_), command_line, "");
    ASSERT_TRUE(result.finished) << ToUtf8(command_line);
    for (const wchar_t* name : kPlantedNames) {
      EXPECT_FALSE(Exists(folder_ + L"\\" + name + L".loaded"))
          << ToUtf8(name) << " was loaded from the installer's folder (" << ToUtf8(command_line) << ")";
    }
  }
}

std::vector<std::string> ImportedLibraries(const char* build_path) {
  std::string image;
  std::vector<std::string> names;
  EXPECT_TRUE(ReadTestFile(WindowsPathOf(build_path), &image)) << build_path;
  EXPECT_TRUE(ReadImportedLibraryNames(image, &names)) << build_path << " has no readable import table";
  return names;
}

TEST(StaticImports, TheShippedProgramsImportKnownDllsOnly) {
  for (const char* program : {VELLMORA_SETUP_EXE, VELLMORA_PACKAGE_CHECK_EXE}) {
    SCOPED_TRACE(program);
    std::vector<std::string> names = ImportedLibraries(program);
    EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                            [](const std::string& name) { return EqualsIgnoringAsciiCase(FromUtf8(name), L"kernel32.dll"); }))
        << "the import table was not read";
    EXPECT_EQ(OutsideKnownDlls(names), std::vector<std::string>{});
  }
}

// What the check above guards against, shown where Wine cannot hide it behind a built-in DLL: a
// program that imports a library that is not a known DLL loads the copy planted beside it.
TEST_F(DllPlanting, AProgramImportingAnUnknownDllIsCaughtAndLoadsThePlantedCopy) {
  EXPECT_EQ(OutsideKnownDlls(ImportedLibraries(VELLMORA_PLANTED_DLL_IMPORTER_EXE)),
            std::vector<std::string>{"planted_dll.dll"});
  const platform::Path program = folder_ + L"\\importer.exe";
  const platform::Path planted = folder_ + L"\\planted_dll.dll";
  ASSERT_EQ(platform::CopyFileW(WindowsPathOf(VELLMORA_PLANTED_DLL_IMPORTER_EXE), program, false),
            platform::kErrorSuccess);
  ASSERT_EQ(platform::CopyFileW(WindowsPathOf(VELLMORA_PLANTED_DLL), planted, false),
            platform::kErrorSuccess);
  ChildResult result = RunChild(ToUtf8(program), L"", "");
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(Exists(planted + L".loaded"));
}

#endif

}  // namespace
}  // namespace vellmora::testing
