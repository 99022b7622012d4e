// A machine that carries the side-by-side edition whole: its registry keys under HKLM and HKCU, the
// shared COM registration with the original identities into its own root, and its driver. No
// operation of the product that does not exist to change them may change a byte of them.

#include <functional>

#include "base/path_helpers.h"
#include "base/text.h"
#include "platform/services.h"
#include "support/service_records.h"
#include "windows/com_activation_test.h"
#include "windows/com_class_paths.h"
#include "windows/com_interface_iids.h"
#include "windows/com_registration.h"
#include "windows/com_registration_fixture.h"
#include "windows/com_registration_validation.h"
#include "windows/driver_services.h"
#include "windows/legacy_com_migration.h"
#include "windows/private_com_removal.h"
#include "windows/product_registry_entries.h"

namespace vellmora::testing {
namespace {

// Service name of the foreign driver: InstallForeignEditions creates its record, ForeignState
// queries it and the destructor deletes it.
constexpr const wchar_t* kForeignDriver = L"PellucadorDrv_kta5";
// Written as ProxyStubClsid32 of every interface in kComInterfaceIids, so an operation that
// repoints any interface's proxy alters the snapshot.
constexpr const wchar_t* kOriginalProxy = L"{F3265CBC-288B-4670-9518-1A0B4A58192F}";

// Plants the foreign editions on top of the COM registration fixture and renders them as one
// string, so states are compared by plain string equality.
class ForeignEditionsTest : public ComRegistrationTest {
 protected:
  ForeignEditionsTest() : root_(machine_.In(L"Programs\\Pellucador_kta5")) {}
  ~ForeignEditionsTest() override {
    // Removes the driver record and both product trees from both roots, so one test's foreign
    // editions do not reach the next.
    DeleteServiceRecord(kForeignDriver);
    for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
      DeleteRegistryTree(root, L"SOFTWARE\\Pellucador_kta5");
      DeleteRegistryTree(root, L"SOFTWARE\\Pellucador_vod");
    }
  }

  // Everything of the foreign editions, as text.
  std::string ForeignState() {
    // Parts are appended in a fixed order (product trees of both roots, class keys, interface
    // keys, service line), so two snapshots are equal only when every part is.
    std::string state;
    for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
      state += Dump(root, L"SOFTWARE\\Pellucador_kta5") + Dump(root, L"SOFTWARE\\Pellucador_vod");
    }
    for (const wchar_t* key :
         {L"CLSID\\{AE316C2B-C93A-4B56-93F9-696F59A5E91F}", L"CLSID\\{F1C2EA8F-9FCD-43C1-A8DB-94F57A3BAE9A}",
          L"CLSID\\{F2DB3C6E-125C-4103-97F9-E4BC42A449F4}", L"CLSID\\{F3265CBC-288B-4670-9518-1A0B4A58192F}",
          L"TypeLib\\{0582363E-7A11-46B1-9A3C-DF675EA24589}", L"AppID\\{780F9948-8F17-41BD-BB08-3DB2F47684B8}",
          L"AppID\\KolvSVC.exe", L"VirtualBox.VirtualBox", L"VirtualBox.VirtualBoxClient.1",
          L"VirtualBox.Session"}) {
      state += Dump(RegistryRoot::kLocalMachine, kClassesKeyPrefix + std::wstring(key));
    }
    for (std::string_view iid : kComInterfaceIids) {
      std::wstring key(kClassesKeyPrefix);
      // The iids carry no braces; for an iid X the key becomes kClassesKeyPrefix +
      // "Interface\{X}".
      key.append(L"Interface\\{").append(FromUtf8(std::string(iid))).push_back(L'}');
      state += Dump(RegistryRoot::kLocalMachine, key);
    }
    platform::ServiceHandle manager;
    platform::ServiceHandle service;
    platform::ServiceConfig config;
    std::uint32_t current = 0;
    // The service line is added only when all four calls return 0; any failure silently leaves it
    // out.
    if (platform::OpenSCManagerW(platform::kScManagerConnect, &manager) == 0 &&
        platform::OpenServiceW(manager, kForeignDriver,
                               platform::kServiceQueryConfig | platform::kServiceQueryStatus,
                               &service) == 0 &&
        platform::QueryServiceConfigW(service, &config) == 0 &&
        platform::QueryServiceStatusEx(service, &current) == 0) {
      // Service type, start type, the QueryServiceStatusEx value and the binary path, so changing,
      // stopping or repointing the driver alters the text.
      state += "service " + std::to_string(config.service_type) + " " +
               std::to_string(config.start_type) + " " + std::to_string(current) + " " +
               ToUtf8(config.binary_path_name) + "\n";
    }
    return state;
  }

  void InstallForeignEditions() {
    // Each write is asserted, so a failed setup ends the test before anything is compared.
    ASSERT_TRUE(MakeTestDirectories(root_));
    for (const wchar_t* file : {L"KolvSVC.exe", L"KolvC.dll", L"KolvProxyStub.dll"}) {
      // The files hold only a short marker; the test compares registry and service state, never
      // these bytes.
      ASSERT_TRUE(WriteTestFile(JoinPath(root_, file), "MZ foreign"));
    }
    for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
      // The same values go under HKLM and HKCU; InstallDir keeps its trailing backslash.
      ASSERT_TRUE(WriteRegistryString(root, L"SOFTWARE\\Pellucador_kta5", L"InstallDir", root_ + L"\\"));
      ASSERT_TRUE(WriteRegistryString(root, L"SOFTWARE\\Pellucador_kta5", L"Version", L"7.1.0.0"));
      ASSERT_TRUE(WriteRegistryDword(root, L"SOFTWARE\\Pellucador_kta5", L"IsUpgrade", 1));
      // The second edition gets only an InstallDir.
      ASSERT_TRUE(WriteRegistryString(root, L"SOFTWARE\\Pellucador_vod", L"InstallDir",
                                      machine_.In(L"Programs\\Pellucador_vod\\")));
    }
    for (const LegacyComClassPath& row : LegacyComClassPaths()) {
      // A row without a file points at the folder itself; a quoted row for file F becomes
      // "\"<root>\\F\" -Embedding".
      std::wstring data = row.file ? JoinPath(root_, row.file) : root_;
      ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, row.value_key, nullptr,
                                      row.quoted ? QuoteArgument(data) + L" -Embedding" : data));
    }
    for (std::string_view iid : kComInterfaceIids) {
      std::wstring key(L"Interface\\{");
      key.append(FromUtf8(std::string(iid))).append(L"}\\ProxyStubClsid32");
      WriteMachineClassValue(key, kOriginalProxy);
    }
    WriteMachineClassValue(L"VirtualBox.VirtualBox\\CLSID", L"{AE316C2B-C93A-4B56-93F9-696F59A5E91F}");
    WriteMachineClassValue(L"VirtualBox.VirtualBoxClient.1\\CLSID",
                           L"{F1C2EA8F-9FCD-43C1-A8DB-94F57A3BAE9A}");
    WriteMachineClassValue(L"VirtualBox.Session\\CLSID", L"{F2DB3C6E-125C-4103-97F9-E4BC42A449F4}");
    WriteMachineClassValue(L"AppID\\KolvSVC.exe", L"{780F9948-8F17-41BD-BB08-3DB2F47684B8}", L"AppID");
    WriteMachineClassValue(L"AppID\\{780F9948-8F17-41BD-BB08-3DB2F47684B8}", L"Pellucador");
    // Gives ForeignState a service to describe.
    ASSERT_TRUE(CreateKernelDriverRecord(kForeignDriver, JoinPath(root_, L"KolvDrv_kta5.sys")));
  }

  Path root_;
};

TEST_F(ForeignEditionsTest, NoOperationOfTheProductChangesAByteOfThem) {
  // Both installs happen before the snapshot, so only the operations below are judged, not the
  // isolated engine's own installation.
  InstallForeignEditions();
  InstallIsolatedEngine();
  const std::string before = ForeignState();
  // Without this a missing service line would hide any change to the driver.
  ASSERT_NE(before.find("service "), std::string::npos);

  // The operations run in this order on one machine, each meeting the state the previous ones
  // left, e.g. the rollback runs after the private removal.
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"registration",
       [&] { EXPECT_EQ(engine_.RegisterComComponents(), ProgramsRunElevatedHere()) << TakeLog(); }},
      {"repair of a complete registration",
       [&] { EXPECT_EQ(EnsureComRegistration(engine_), ProgramsRunElevatedHere()); }},
      {"product registry entries",
       [&] { WriteProductRegistryEntries(engine_, L"MACHINE", L"VERSION", machine_.In(L"Local")); }},
      {"validation", [&] { ValidateComRegistration(engine_, install_dir_, kComProxyInterfaceCount); }},
      {"activation", [&] { TestPrivateComActivation(engine_); }},
      {"migration without legacy paths",
       [&] {
         std::string message;
         // The predicate accepts every path; the message is not inspected.
         MigrateLegacyComRegistration(install_dir_, [](const Path&) { return true; }, &message);
       }},
      {"driver removal", [&] { engine_.RemoveOwnedVellmoraDriverServices(); }},
      {"private removal",
       [&] {
         std::vector<std::wstring> interfaces;
         EXPECT_TRUE(RemovePrivateComRegistration(engine_, &interfaces));
       }},
      {"rollback of nothing", [&] { RollbackPartialComRegistration(engine_); }},
  };
  for (const auto& [name, operation] : operations) {
    // Names the operation in any failure reported below.
    SCOPED_TRACE(name);
    operation();
    // Every snapshot is compared with the first one, so a change fails at the operation that made
    // it and at every later one until undone.
    EXPECT_EQ(ForeignState(), before);
  }
}

}  // namespace
}  // namespace vellmora::testing
