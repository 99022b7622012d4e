// The executables that ship carry an Authenticode signature over their final bytes: the build
// signs them as the last step, and the files the other Wine suites run are those signed files.
// A change after signing (a resource added, a byte patched, data appended) breaks the digest.
// Wine checks the digest but not the chain; on Windows the build's test root is not trusted, so
// there the one acceptable failure is the untrusted root. scripts/test also verifies both files
// against the test root with osslsigncode.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/child_process.h"

#if !VELLMORA_PLATFORM_SIM
#include <windows.h>
// After windows.h, which they need.
#include <softpub.h>
#include <wintrust.h>
#endif

namespace vellmora::testing {
namespace {

#if !VELLMORA_PLATFORM_SIM

constexpr LONG kUntrustedRoot = static_cast<LONG>(0x800B0109);  // CERT_E_UNTRUSTEDROOT

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

LONG VerifyTrust(const std::wstring& file) {
  WINTRUST_FILE_INFO file_info = {};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = file.c_str();
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG result = ::WinVerifyTrust(nullptr, &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  ::WinVerifyTrust(nullptr, &action, &data);
  return result;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SignedExecutables, TheirSignaturesCoverTheFinalFiles) {
  for (const char* built : {VELLMORA_SETUP_EXE, VELLMORA_PACKAGE_CHECK_EXE}) {
    LONG result = VerifyTrust(Wide(BuiltExecutable(built)));
    EXPECT_TRUE(result == 0 || result == kUntrustedRoot)
        << built << ": WinVerifyTrust 0x" << std::hex << static_cast<unsigned long>(result);
  }
}

TEST(SignedExecutables, TheControlATamperedCopyFailsTheCheck) {
  const std::string copy = BuiltExecutable(VELLMORA_SETUP_EXE) + ".tampered.exe";
  std::string bytes = ReadHostFile(BuiltExecutable(VELLMORA_SETUP_EXE));
  ASSERT_GT(bytes.size(), 4096u);
  bytes[2048] = static_cast<char>(bytes[2048] ^ 1);
  std::ofstream(copy, std::ios::binary) << bytes;
  LONG result = VerifyTrust(Wide(copy));
  ::DeleteFileW(Wide(copy).c_str());
  EXPECT_NE(result, 0);
  EXPECT_NE(result, kUntrustedRoot);
}

TEST(SignedExecutables, TheSignedInstallerCarriesTheArchiveTool) {
  HMODULE image = ::LoadLibraryExW(Wide(BuiltExecutable(VELLMORA_SETUP_EXE)).c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr) << ::GetLastError();
  HRSRC resource = ::FindResourceW(image, MAKEINTRESOURCEW(202), MAKEINTRESOURCEW(10));  // RT_RCDATA
  ASSERT_NE(resource, nullptr);
  const std::string expected = ReadHostFile(BuiltExecutable(VELLMORA_7ZIP_EXE));
  ASSERT_FALSE(expected.empty());
  const DWORD size = ::SizeofResource(image, resource);
  const void* data = ::LockResource(::LoadResource(image, resource));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(data), size), expected);
  ::FreeLibrary(image);
}

#endif

}  // namespace
}  // namespace vellmora::testing
