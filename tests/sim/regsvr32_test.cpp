// The machine's regsvr32.exe: it registers what a stand-in library's registration block says,
// fails as regsvr32 does, and unregisters.

#include <gtest/gtest.h>

#include <string>

#include "base/installer_engine.h"
#include "base/registry_access.h"
#include "base/run_captured.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "support/test_machine.h"

namespace {

using vellmora::RegistryRoot;
using vellmora::testing::MakeTestDirectories;
using vellmora::testing::TestMachine;
using vellmora::testing::WriteTestFile;

// The library sits in the folder that SetUp creates, so WriteTestFile can place it there before
// each run.
constexpr const wchar_t* kLibrary = L"C:\\Kta\\Pellucador_kta5\\KolvC.dll";
// The block's first two lines land under this key below HKLM; the test reads both its default
// value and ThreadingModel from it.
constexpr const wchar_t* kClientPath =
    L"SOFTWARE\\Classes\\CLSID\\{F1C2EA8F-9FCD-43C1-A8DB-94F57A3BAE9A}\\InprocServer32";

// Each test gets a fresh TestMachine, plus an InstallerEngine that serves only as the context
// RunCaptured needs.
class SimRegsvr32 : public ::testing::Test {
 protected:
  // An ASSERT in SetUp stops the test before its body runs, so no test starts without the
  // library's folder.
  void SetUp() override { ASSERT_TRUE(MakeTestDirectories(L"C:\\Kta\\Pellucador_kta5")); }

  // Runs the machine's own System32 regsvr32.exe with the given arguments and returns its exit
  // code; if the run cannot be made, a failure is recorded and 0 comes back.
  std::uint32_t Regsvr32(const std::wstring& arguments) {
    std::uint32_t exit_code = 0;
    EXPECT_TRUE(vellmora::RunCaptured(
        engine_, vellmora::QuoteArgument(vellmora::System32Dir() + L"\\regsvr32.exe") + L" " + arguments,
        30000, &exit_code));
    return exit_code;
  }

  // Members are built in declaration order, so machine_ exists before engine_ and outlives it.
  TestMachine machine_;
  vellmora::InstallerEngine engine_;
};

TEST_F(SimRegsvr32, RegistersTheLibrarysBlockAndUnregistersIt) {
  // The explicit length 9 keeps the embedded NUL, which a plain literal would end at. Block lines
  // read key|value name|data, where @ names the default value and %MODULE% becomes the library's
  // path, as the check against kLibrary shows.
  std::string image = std::string("MZ\x90\0header", 9) +
                      "VELLMORA-COM-REGISTRATION 1\n"
                      "CLSID\\{F1C2EA8F-9FCD-43C1-A8DB-94F57A3BAE9A}\\InprocServer32|@|%MODULE%\n"
                      "CLSID\\{F1C2EA8F-9FCD-43C1-A8DB-94F57A3BAE9A}\\InprocServer32|"
                      "ThreadingModel|Free\n"
                      "VirtualBox.VirtualBoxClient\\CLSID|@|{F1C2EA8F-9FCD-43C1-A8DB-94F57A3BAE9A}\n";
  // Eight bytes again keeps the leading NUL, so the block sits between binary bytes.
  image += std::string("\0trailer", 8);
  ASSERT_TRUE(WriteTestFile(kLibrary, image));

  EXPECT_EQ(Regsvr32(L"/s " + vellmora::QuoteArgument(kLibrary)), 0u);
  std::wstring value;
  // A null value name reads the key's default value.
  ASSERT_TRUE(vellmora::ReadRegistryString(RegistryRoot::kLocalMachine, kClientPath, nullptr, &value));
  EXPECT_EQ(value, kLibrary);
  ASSERT_TRUE(vellmora::ReadRegistryString(RegistryRoot::kLocalMachine, kClientPath,
                                           L"ThreadingModel", &value));
  EXPECT_EQ(value, L"Free");
  ASSERT_TRUE(vellmora::ReadRegistryString(RegistryRoot::kClassesRoot,
                                           L"VirtualBox.VirtualBoxClient\\CLSID", nullptr, &value));

  // The /u switch removes every value the block wrote.
  EXPECT_EQ(Regsvr32(L"/s /u " + vellmora::QuoteArgument(kLibrary)), 0u);
  EXPECT_FALSE(vellmora::ReadRegistryString(RegistryRoot::kLocalMachine, kClientPath, nullptr, &value));
  // The ProgID key is looked up by its HKLM\SOFTWARE\Classes path, the same place a classes-root
  // read found it before.
  EXPECT_FALSE(vellmora::ReadRegistryString(RegistryRoot::kLocalMachine,
                                            L"SOFTWARE\\Classes\\VirtualBox.VirtualBoxClient\\CLSID",
                                            nullptr, &value));
}

TEST_F(SimRegsvr32, FailsAsRegsvr32DoesAndWritesNothing) {
  ASSERT_TRUE(WriteTestFile(L"C:\\Kta\\Pellucador_kta5\\Plain.dll", "MZ no block here"));
  // A missing file exits 3.
  EXPECT_EQ(Regsvr32(L"/s \"C:\\Kta\\Pellucador_kta5\\Missing.dll\""), 3u);
  // A file with no block exits 4.
  EXPECT_EQ(Regsvr32(L"/s \"C:\\Kta\\Pellucador_kta5\\Plain.dll\""), 4u);
  // std::string(1, '\0') appends a real NUL, which a "\0" literal in the concatenation would not.
  ASSERT_TRUE(WriteTestFile(kLibrary, std::string("VELLMORA-COM-REGISTRATION 1\nno bars\n") +
                                          std::string(1, '\0')));
  // A block line without bars exits 5.
  EXPECT_EQ(Regsvr32(L"/s " + vellmora::QuoteArgument(kLibrary)), 5u);
  // The unknown /x exits 1 although this file would give 5, so the switch is rejected before the
  // block is read.
  EXPECT_EQ(Regsvr32(L"/s /x " + vellmora::QuoteArgument(kLibrary)), 1u);
  std::wstring value;
  EXPECT_FALSE(vellmora::ReadRegistryString(RegistryRoot::kLocalMachine, kClientPath, nullptr, &value));
}

}  // namespace
