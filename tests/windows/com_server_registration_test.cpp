/*
 * Tests RegisterComServers on the simulated machine with made-up binaries. There are two libraries
 * whose registration block the simulated regsvr32 applies, each writing one class key with the
 * library's own path, and a server that is a shell script exiting with a chosen code. The cases
 * show that the proxy, client and server steps run in that order and that the first failure stops
 * the rest, logging one line with the part and its exit code. Further tests show that another
 * edition's directory runs only its own server, and that a missing regsvr32 counts as a missing
 * component.
 */
#include "windows/com_server_registration.h"

#include "base/path_helpers.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "platform/files.h"
#include "windows/com_registration_fixture.h"

namespace vellmora::testing {
namespace {

constexpr const wchar_t* kProxyKey = L"SOFTWARE\\Classes\\CLSID\\{11111111-0000-0000-0000-000000000001}";
constexpr const wchar_t* kClientKey = L"SOFTWARE\\Classes\\CLSID\\{11111111-0000-0000-0000-000000000002}";

// A library whose registration block writes one class with its own path; an empty key gives one
// without a block.
std::string Library(const std::wstring& class_key) {
  // The length argument keeps the two NULs after MZ, which a C string would cut off.
  std::string image = std::string("MZ\0\0", 4);
  if (class_key.empty()) return image + "no registration";
  // substr(17) drops "SOFTWARE\Classes\", so the block names the key relative to the classes root.
  image += "VELLMORA-COM-REGISTRATION 1\n" + ToUtf8(class_key.substr(17)) + "|@|%MODULE%\n";
  return image + std::string(1, '\0');
}

// The sim's regsvr32 applies the libraries' blocks; the server is a host script whose exit code
// the test chooses.
class ComServerRegistrationTest : public ComRegistrationTest {
 protected:
  void SetUp() override { REQUIRE_SIMULATED_MACHINE(); }

  // Creates and secures directory, writes each library with or without its block, and writes the
  // server as a script that exits with server_exit.
  void WriteBinaries(const Path& directory, const wchar_t* server, int server_exit = 0,
                     bool proxy_block = true, bool client_block = true) {
    ASSERT_TRUE(MakeTestDirectories(directory));
    SecureAsInstalled(directory);
    ASSERT_TRUE(WriteTestFile(JoinPath(directory, L"KolvProxyStub.dll"),
                              Library(proxy_block ? kProxyKey : L"")));
    ASSERT_TRUE(WriteTestFile(JoinPath(directory, L"KolvC.dll"),
                              Library(client_block ? kClientKey : L"")));
    ASSERT_TRUE(WriteTestFile(JoinPath(directory, server),
                              "#!/bin/sh\nexit " + std::to_string(server_exit) + "\n"));
  }
  bool Registered(const wchar_t* key) {
    std::wstring value;
    return ReadRegistryString(RegistryRoot::kLocalMachine, key, nullptr, &value);
  }
};

TEST_F(ComServerRegistrationTest, TheThreeCommandsRunInOrderAndTheFirstFailureStopsThem) {
  struct Case {
    const char* name;
    int server_exit;
    bool proxy_block;
    bool client_block;
    std::string line;
    bool proxy_registered;
    bool client_registered;
  };
  const Case cases[] = {
      {"all succeed", 0, true, true, "", true, true},
      {"the proxy library has no registration", 0, false, true,
       "COM registration failed for Vellmora KolvProxyStub.dll (exit code 4).\n", false, false},
      {"the client library has no registration", 0, true, false,
       "COM registration failed for Vellmora KolvC.dll (exit code 4).\n", true, false},
      {"the server fails", 7, true, true,
       "COM registration failed for Vellmora COM server (exit code 7).\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both keys are deleted in each iteration so that a case sees only what its own run
    // registered.
    DeleteRegistryTree(RegistryRoot::kLocalMachine, kProxyKey);
    DeleteRegistryTree(RegistryRoot::kLocalMachine, kClientKey);
    WriteBinaries(install_dir_, L"VLMServ.exe", c.server_exit, c.proxy_block, c.client_block);
    // True is expected exactly when the case expects no log line.
    EXPECT_EQ(RegisterComServers(engine_, install_dir_, "Vellmora"), c.line.empty());
    EXPECT_EQ(TakeLog(), c.line);
    EXPECT_EQ(Registered(kProxyKey), c.proxy_registered);
    EXPECT_EQ(Registered(kClientKey), c.client_registered);
  }
}

TEST_F(ComServerRegistrationTest, AnotherEditionsDirectoryRegistersOnlyItsOwnServer) {
  // The foreign root has no VLMServ.exe; this product's server beside it must never be the one run.
  const Path foreign = machine_.In(L"Programs\\Pellucador_kta5");
  // The foreign directory's server is KolvSVC.exe and exits 0, while the VLMServ.exe in
  // install_dir_ exits 9, so running the wrong one would fail the call.
  WriteBinaries(foreign, L"KolvSVC.exe");
  WriteBinaries(install_dir_, L"VLMServ.exe", 9);
  EXPECT_TRUE(RegisterComServers(engine_, foreign, "Pellucador"));
  std::wstring value;
  ASSERT_TRUE(ReadRegistryString(RegistryRoot::kLocalMachine, kClientKey, nullptr, &value));
  EXPECT_EQ(value, JoinPath(foreign, L"KolvC.dll"));

  // Once KolvSVC.exe is replaced by VLMServ.exe, the foreign directory lacks its own server, and
  // that is reported as a missing component.
  ASSERT_EQ(platform::DeleteFileW(JoinPath(foreign, L"KolvSVC.exe")), 0u);
  ASSERT_TRUE(WriteTestFile(JoinPath(foreign, L"VLMServ.exe"), "#!/bin/sh\nexit 0\n"));
  EXPECT_FALSE(RegisterComServers(engine_, foreign, "Pellucador"));
  EXPECT_EQ(TakeLog(), "COM registration failed for Pellucador: a required x64 component is missing.\n");
}

TEST_F(ComServerRegistrationTest, AMissingRegsvr32IsAMissingComponentNotAnExitCode) {
  WriteBinaries(install_dir_, L"VLMServ.exe");
  // Deleting regsvr32.exe from System32 must produce the missing-component line rather than an
  // exit code, and must register nothing.
  ASSERT_EQ(platform::DeleteFileW(JoinPath(System32Dir(), L"regsvr32.exe")), 0u);
  EXPECT_FALSE(RegisterComServers(engine_, install_dir_, "Vellmora"));
  EXPECT_EQ(TakeLog(), "COM registration failed for Vellmora: a required x64 component is missing.\n");
  EXPECT_FALSE(Registered(kProxyKey));
}

}  // namespace
}  // namespace vellmora::testing
