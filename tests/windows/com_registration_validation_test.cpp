/*
 * Checks ValidateComRegistration and ListInterfacesWithPrivateProxy against registrations written
 * through the fixture. One test restores a complete registration, breaks a single part, and
 * compares the exact failure lines logged, so each break must fail its own row and no other.
 * Another test checks that an empty machine fails all sixteen rows in a fixed order. A third
 * checks that the listing counts only interfaces whose ProxyStubClsid32 names the private proxy.
 */
#include "windows/com_registration_validation.h"

#include <algorithm>
#include <functional>

#include "base/path_helpers.h"
#include "base/text.h"
#include "platform/files.h"
#include "support/wine_detection.h"
#include "windows/com_class_paths.h"
#include "windows/com_interface_iids.h"
#include "windows/com_registration_fixture.h"

namespace vellmora::testing {
namespace {

using ComValidationTest = ComRegistrationTest;

// Builds the exact expected log: one "COM validation failed: <label>." line per label in the given
// order, or the empty string when there are no labels.
std::string FailureLines(const std::vector<const char*>& labels) {
  std::string lines;
  for (const char* label : labels) lines += std::string("COM validation failed: ") + label + ".\n";
  return lines;
}

TEST_F(ComValidationTest, EachBrokenPartFailsItsOwnRowAndOnlyThat) {
  const std::wstring server_key = std::wstring(L"CLSID\\") + kPrivateServerClsid + L"\\LocalServer32";
  const std::wstring server = QuoteArgument(JoinPath(install_dir_, kPrivateServerFile));
  const std::wstring help_dir = std::wstring(L"TypeLib\\") + kPrivateTypeLib + L"\\1.3\\HELPDIR";
  const std::wstring ivirtualbox = std::wstring(L"Interface\\") + kPrivateIVirtualBox + L"\\ProxyStubClsid32";
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<const char*> failing;
  };
  // The first case changes nothing and expects no failure line, which checks the restored
  // registration itself.
  const Case cases[] = {
      {"complete", [] {}, {}},
      {"server file missing",
       [&] { ASSERT_EQ(platform::DeleteFileW(JoinPath(install_dir_, kPrivateServerFile)), 0u); },
       {"VLMServ.exe file"}},
      {"a per-user server path elsewhere",
       [&] { WriteUserClassValue(server_key, L"\"C:\\Elsewhere\\VLMServ.exe\""); },
       {"VLMServ LocalServer32 path"}},
      {"the per-user server path is ours in other letter case",
       [&] { WriteUserClassValue(server_key, ToLowerCase(server)); }, {}},
      {"a per-user proxy for IVirtualBox",
       [&] { WriteUserClassValue(ivirtualbox, L"{00000000-1111-2222-3333-444444444444}"); },
       // The merged view then lists one interface fewer with the private proxy; Wine's
       // HKEY_CLASSES_ROOT shows only the machine's classes.
       RunningUnderWine() ? std::vector<const char*>{"IVirtualBox"}
                          : std::vector<const char*>{"IVirtualBox",
                                                     "complete VirtualBox proxy interface set"}},
      {"wrong threading model",
       [&] {
         // Sets the client class's ThreadingModel to Apartment in HKLM, replacing what the class
         // paths wrote.
         WriteMachineClassValue(std::wstring(L"CLSID\\") + kPrivateClientClsid + L"\\InprocServer32",
                                L"Apartment", L"ThreadingModel");
       },
       {"KolvC client threading model"}},
      {"help directory with a trailing backslash",
       [&] { WriteMachineClassValue(help_dir, install_dir_ + L"\\"); }, {}},
      {"help directory elsewhere",
       [&] { WriteMachineClassValue(help_dir, L"C:\\Elsewhere"); },
       {"VirtualBox type library help path"}},
      {"one interface short",
       [&] {
         // Deletes the first interface's private key, so the listed set falls one short of the
         // count passed to the validation.
         DeleteRegistryTree(RegistryRoot::kLocalMachine,
                            std::wstring(kClassesKeyPrefix) + L"Interface\\" +
                                PrivateIid(kComInterfaceIids[0]));
       },
       {"complete VirtualBox proxy interface set"}},
  };
  WriteCompleteRegistration();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to complete: what the cases change, written again.
    InstallBinaries();
    ASSERT_TRUE(WriteComClassPaths(RegistryRoot::kLocalMachine, install_dir_));
    // Rewrites the ProxyStubClsid32 of the first interface, the value that the one-interface-short
    // case deletes.
    WriteMachineClassValue(
        L"Interface\\" + PrivateIid(kComInterfaceIids[0]) + L"\\ProxyStubClsid32", kPrivateProxyClsid);
    // Removes the per-user overrides that earlier cases wrote to HKCU.
    DeleteRegistryTree(RegistryRoot::kCurrentUser, L"SOFTWARE\\Classes\\CLSID");
    DeleteRegistryTree(RegistryRoot::kCurrentUser, L"SOFTWARE\\Classes\\Interface");
    c.change();
    // Clears earlier lines so that only the validation's own lines are compared.
    TakeLog();
    // 224 matches the number of interfaces WriteSelfRegistration writes by default. The result
    // must be true exactly when the case expects no failing row.
    EXPECT_EQ(ValidateComRegistration(engine_, install_dir_, 224), c.failing.empty());
    EXPECT_EQ(TakeLog(), FailureLines(c.failing));
  }
}

// With nothing written by the fixture, every row fails and the sixteen lines must appear in
// exactly this order.
TEST_F(ComValidationTest, AnEmptyMachineFailsEveryRowEachOnItsOwnLine) {
  EXPECT_FALSE(ValidateComRegistration(engine_, install_dir_, 224));
  EXPECT_EQ(TakeLog(),
            FailureLines({"VLMServ.exe file", "KolvC.dll file", "KolvProxyStub.dll file",
                          "VLMServ LocalServer32 path", "KolvC client path",
                          "KolvC client threading model", "KolvC session path",
                          "KolvC session threading model", "KolvProxyStub path",
                          "KolvProxyStub threading model", "VirtualBox type library path",
                          "VirtualBox type library help path", "IVirtualBoxClient", "IVirtualBox",
                          "ISession", "complete VirtualBox proxy interface set"}));
}

TEST_F(ComValidationTest, OnlyInterfacesNamingThePrivateProxyAreListed) {
  std::vector<std::wstring> keys;
  ASSERT_TRUE(ListInterfacesWithPrivateProxy(RegistryRoot::kLocalMachine,
                                             platform::kKeyWow64_64Key, &keys));
  // Keys already present are counted first, so only the change is checked.
  const std::size_t before = keys.size();
  WriteSelfRegistration(3);
  // The fourth interface gets only a ProxyStubClsid32 naming another class id, so it must not be
  // listed and the count rises by three.
  WriteMachineClassValue(L"Interface\\" + PrivateIid(kComInterfaceIids[3]) + L"\\ProxyStubClsid32",
                         L"{00000000-1111-2222-3333-444444444444}");
  ASSERT_TRUE(ListInterfacesWithPrivateProxy(RegistryRoot::kLocalMachine,
                                             platform::kKeyWow64_64Key, &keys));
  EXPECT_EQ(keys.size(), before + 3);
  EXPECT_NE(std::find(keys.begin(), keys.end(),
                      L"SOFTWARE\\Classes\\Interface\\" + PrivateIid(kComInterfaceIids[1])),
            keys.end());
  // Listing under the classes root gives paths that start at Interface, whereas the HKLM listing
  // gives them from SOFTWARE\Classes.
  ASSERT_TRUE(ListInterfacesWithPrivateProxy(RegistryRoot::kClassesRoot,
                                             platform::kKeyWow64_64Key, &keys));
  EXPECT_NE(std::find(keys.begin(), keys.end(), L"Interface\\" + PrivateIid(kComInterfaceIids[2])),
            keys.end());
}

}  // namespace
}  // namespace vellmora::testing
