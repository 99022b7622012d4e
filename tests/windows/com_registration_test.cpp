// The whole registration on the isolated stand-ins: on the simulated machine through its regsvr32
// and stand-in mode, under Wine through the real regsvr32, the server's own "-regserver" and
// COM across processes.

#include "windows/com_registration.h"

#include <fstream>
#include <functional>
#include <iterator>

#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/process_control.h"
#include "base/product_registry_key.h"
#include "base/system_errors.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "windows/com_class_paths.h"
#include "windows/com_registration_fixture.h"
#include "windows/com_registration_validation.h"

namespace vellmora::testing {
namespace {

// Adds three probes that the tests check after a registration attempt: the version marker, any
// private registration left on the machine, and a running private server.
class ComRegistrationProcedureTest : public ComRegistrationTest {
 protected:
  // Only whether the version DWORD can be read counts; its value is not checked.
  bool MarkerPresent() {
    std::uint32_t version = 0;
    return ReadRegistryDword(RegistryRoot::kLocalMachine, kProductKey, kComIdentityVersionValue,
                             &version);
  }
  // Returns true when listing the 64-bit HKLM interfaces fails, when any interface there still
  // names the private proxy, or when the server class's LocalServer32 default value can be read. A
  // listing that fails counts as left over, so it cannot pass for a rollback.
  bool PrivateRegistrationLeft() {
    std::vector<std::wstring> interfaces;
    std::wstring value;
    return !ListInterfacesWithPrivateProxy(RegistryRoot::kLocalMachine, platform::kKeyWow64_64Key,
                                           &interfaces) ||
           !interfaces.empty() ||
           ReadRegistryString(RegistryRoot::kLocalMachine,
                              (std::wstring(kClassesKeyPrefix) + L"CLSID\\" + kPrivateServerClsid +
                               L"\\LocalServer32")
                                  .c_str(),
                              nullptr, &value);
  }
  bool ServerRunning() {
    return AnyNamedProcessUnder(install_dir_, {kPrivateServerFile}, 0);
  }
};

TEST_F(ComRegistrationProcedureTest, TheIsolatedEngineRegistersAndActivatesAcrossProcesses) {
  InstallIsolatedEngine();
  // Where no program may run elevated, registration must be refused with its log line and must
  // leave no marker, no private keys and no running server.
  if (!ProgramsRunElevatedHere()) {
    EXPECT_FALSE(engine_.RegisterComComponents());
    EXPECT_NE(TakeLog().find("Refused to run the programs of " + ToUtf8(install_dir_) +
                             " as administrator"),
              std::string::npos);
    EXPECT_FALSE(MarkerPresent());
    EXPECT_FALSE(PrivateRegistrationLeft());
    EXPECT_FALSE(ServerRunning());
    return;
  }
  ASSERT_TRUE(engine_.RegisterComComponents()) << TakeLog();
  const std::string log = TakeLog();
  EXPECT_NE(log.find("[+] Vellmora COM server, proxy, and critical interfaces registered.\n"),
            std::string::npos);
  EXPECT_NE(log.find("Vellmora private IVirtualBox activation succeeded.\n"), std::string::npos);
  EXPECT_EQ(log.find("COM validation failed"), std::string::npos);
  std::uint32_t version = 0;
  ASSERT_TRUE(ReadRegistryDword(RegistryRoot::kLocalMachine, kProductKey, kComIdentityVersionValue,
                                &version));
  EXPECT_EQ(version, 4u);
  EXPECT_TRUE(ValidateComRegistration(engine_, install_dir_, kComProxyInterfaceCount));
  // The activation check must not leave the server process behind.
  EXPECT_FALSE(ServerRunning());

  // A complete registration is left as it is.
  EXPECT_TRUE(EnsureComRegistration(engine_));
  // The absence of "repairing" in the log shows that EnsureComRegistration found the registration
  // complete and left it alone.
  EXPECT_EQ(TakeLog().find("repairing"), std::string::npos);
  EXPECT_TRUE(MarkerPresent());
}

TEST_F(ComRegistrationProcedureTest, EachFailureHasItsLineRollsBackAndLeavesNoMarker) {
  if (!ProgramsRunElevatedHere()) GTEST_SKIP() << "the product runs no program elevated here";
  struct Case {
    const char* name;
    std::string server;
    std::function<void()> arrange;
    std::string line;
  };
  const Case cases[] = {
      {"an unpatched server", "KolvSVC.exe",
       [this] {
         ASSERT_TRUE(WriteTestFile(JoinPath(install_dir_, kPrivateServerFile), StandInBytes("KolvSVC.exe")));
       },
       "COM registration refused: "},
      {"a per-user proxy for IVirtualBox", "KolvSVC.exe",
       [this] {
         // Overrides the proxy of kPrivateIVirtualBox for the current user only, under HKCU.
         WriteUserClassValue(std::wstring(L"Interface\\") + kPrivateIVirtualBox + L"\\ProxyStubClsid32",
                               L"{00000000-1111-2222-3333-444444444444}");
       },
       "COM validation failed: IVirtualBox.\n"},
      {"a per-user server path", "KolvSVC.exe",
       [this] {
         // Adds a per-user LocalServer32 that points outside the install directory.
         WriteUserClassValue(std::wstring(L"CLSID\\") + kPrivateServerClsid + L"\\LocalServer32",
                               L"\"C:\\Elsewhere\\VLMServ.exe\"");
       },
       "COM registration failed: the Vellmora class paths could not be prepared.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallIsolatedEngine(c.server);
    c.arrange();
    EXPECT_FALSE(engine_.RegisterComComponents());
    const std::string log = TakeLog();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_FALSE(MarkerPresent());
    EXPECT_FALSE(PrivateRegistrationLeft());
    EXPECT_FALSE(ServerRunning());
    // Removes the per-user keys a case wrote so they do not reach the next case; the isolated
    // install itself is rebuilt at the top of each iteration.
    DeleteRegistryTree(RegistryRoot::kCurrentUser, L"SOFTWARE\\Classes\\CLSID");
    DeleteRegistryTree(RegistryRoot::kCurrentUser, L"SOFTWARE\\Classes\\Interface");
  }
}

TEST_F(ComRegistrationProcedureTest, AServerThatNeverServesFailsTheActivation) {
  if (TestMachine::IsSimulated()) {
    GTEST_SKIP() << "the simulated machine answers activations from the registry alone";
  }
  if (!ProgramsRunElevatedHere()) GTEST_SKIP() << "the product runs no program elevated here";
  InstallIsolatedEngine();
  ASSERT_TRUE(engine_.RegisterComComponents()) << TakeLog();
  // The server that never serves, with its identities rewritten as the isolation rewrites them
  // (its proof fails: it carries no class to serve), in place of the registered one.
  const Path other = machine_.In(L"NoServe");
  IsolateEngineInto(other, "KolvSVC-NoServe.exe");
  std::string bytes;
  ASSERT_TRUE(ReadTestFile(JoinPath(other, kPrivateServerFile), &bytes));
  ASSERT_TRUE(WriteTestFile(JoinPath(install_dir_, kPrivateServerFile), bytes));
  // Drops the isolation's lines from the log before the verification is checked.
  TakeLog();

  EXPECT_FALSE(VerifyComRegistration(engine_));
  const std::string log = TakeLog();
  // Only the text up to the error code is matched.
  EXPECT_NE(log.find("COM activation failed: VLMServ.exe could not provide private IVirtualBox (0x"),
            std::string::npos)
      << log;
  EXPECT_FALSE(ServerRunning());
}

TEST_F(ComRegistrationProcedureTest, AFileSystemErrorMidwayStillRollsBack) {
#if VELLMORA_PLATFORM_SIM
  InstallIsolatedEngine();
  // The marker is written beforehand, so the test shows that rollback removes an existing marker,
  // not merely that none was written.
  ASSERT_TRUE(WriteRegistryDword(RegistryRoot::kLocalMachine, kProductKey, kComIdentityVersionValue, 4));
  // Makes the attribute query on regsvr32.exe fail so that RegisterComComponents throws
  // FileSystemError partway through; the checks after it show the rollback still ran.
  sim::InjectFault({"get_attributes", System32Dir() + L"\\regsvr32.exe", 1, 5});
  EXPECT_THROW(engine_.RegisterComComponents(), FileSystemError);
  EXPECT_FALSE(MarkerPresent());
  EXPECT_FALSE(PrivateRegistrationLeft());
#else
  GTEST_SKIP() << "needs the simulated machine's fault injection";
#endif
}

// A repair that cannot prepare the class paths must keep the working registration. Once the
// per-user override is gone, a break on the machine gets repaired.
TEST_F(ComRegistrationProcedureTest, ARepairKeepsAWorkingRegistrationWhenItCannotPrepare) {
  if (!ProgramsRunElevatedHere()) GTEST_SKIP() << "the product runs no program elevated here";
  InstallIsolatedEngine();
  ASSERT_TRUE(engine_.RegisterComComponents()) << TakeLog();
  // Broken for this user only: the class paths cannot be prepared, and nothing is removed.
  WriteUserClassValue(std::wstring(L"CLSID\\") + kPrivateServerClsid + L"\\LocalServer32",
                      L"\"C:\\Elsewhere\\VLMServ.exe\"");
  // Clears the lines of the first registration.
  TakeLog();
  EXPECT_FALSE(EnsureComRegistration(engine_));
  const std::string log = TakeLog();
  EXPECT_NE(log.find("COM repair refused: the Vellmora class paths could not be prepared; the "
                     "existing registration was left as it is.\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(PrivateRegistrationLeft());

  // Broken on the machine: repaired.
  DeleteRegistryTree(RegistryRoot::kCurrentUser, L"SOFTWARE\\Classes\\CLSID");
  // Removing the private type library from HKLM breaks the machine's registration, which gives
  // EnsureComRegistration something to repair.
  DeleteRegistryTree(RegistryRoot::kLocalMachine, std::wstring(kClassesKeyPrefix) + L"TypeLib\\" + kPrivateTypeLib);
  EXPECT_TRUE(EnsureComRegistration(engine_)) << TakeLog();
  EXPECT_TRUE(MarkerPresent());
  EXPECT_TRUE(ValidateComRegistration(engine_, install_dir_, kComProxyInterfaceCount));
}

}  // namespace
}  // namespace vellmora::testing
