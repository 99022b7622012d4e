// The Engine procedure end to end on the machine under test, from a forged Engine package whose
// programs are the built stand-ins.

#include "app/path_helpers.h"
#include "app/registry_access.h"
#include "app/text.h"
#include "engine/engine_procedure_fixture.h"
#include "windows/com_registration_validation.h"
#include "windows/product_registry_key.h"

namespace vellmora::testing {
namespace {

const wchar_t* const kActivatedFiles[] = {
    L"Vellmora.exe", L"VLMServ.exe", L"ProductLogo.ico", L"VLCore.dll", L"KolvVMM.dll"};
const wchar_t* const kActivatedDataFiles[] = {
    L"pellucador.conf.template", L"VellmoraOX.conf", L"Engine\\Manager\\KolvGlobal.xml",
    L"Engine\\UserData\\VlmMetaData.json", L"installed-engine-package-manifest.json"};

TEST_F(EngineProcedureTest, AFreshMachineGetsTheWholeRegisteredEngine) {
  Install();
  const std::string log = LogText();
  ASSERT_TRUE(Succeeded()) << log;
  EXPECT_EQ(Message(), "Vellmora v3 Engine installation completed.");
  EXPECT_EQ(FinishLines(), 1);
  for (const wchar_t* name : kActivatedFiles) {
    EXPECT_TRUE(Exists(JoinPath(Root(0), name))) << ToUtf8(name);
  }
  for (const wchar_t* name : kActivatedDataFiles) {
    EXPECT_TRUE(Exists(JoinPath(Root(1), name))) << ToUtf8(name);
  }
  EXPECT_TRUE(Exists(JoinPath(LocalRoot(), L"cache\\qmlcache")));

  std::uint32_t com_identity = 0;
  EXPECT_TRUE(ReadRegistryDword(RegistryRoot::kLocalMachine, kProductKey, L"ComIdentityVersion",
                                &com_identity));
  EXPECT_EQ(com_identity, 4u);
  std::wstring install_dir;
  EXPECT_TRUE(ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey, L"InstallDir",
                                 &install_dir));
  EXPECT_EQ(PathKey(install_dir), PathKey(Root(0)));
  std::wstring uninstall;
  EXPECT_TRUE(ReadRegistryString(RegistryRoot::kLocalMachine, kUninstallKey, L"UninstallString",
                                 &uninstall));
  EXPECT_TRUE(ValidateComRegistration(engine_, Root(0), 224)) << LogText();

  // Nothing was there before: nothing preserved, nothing left beside the roots.
  std::wstring recovery;
  EXPECT_FALSE(ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey,
                                  L"PreviousEngineProgramDataRecoveryPath", &recovery));
  EXPECT_TRUE(StagingDirectoryGone());
  for (const platform::Path& parent :
       {engine_.paths.install_base, engine_.paths.data_base, engine_.paths.local_app_data}) {
    EXPECT_TRUE(EntriesContaining(parent, L".ostrevin-").empty()) << ToUtf8(parent);
  }
  EXPECT_NE(log.find("Checkpoint machine_configuration_complete"), std::string::npos) << log;
}

}  // namespace
}  // namespace vellmora::testing
