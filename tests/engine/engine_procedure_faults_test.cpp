// The Engine procedure over an installed Engine with the user's Pie64 data, failing once at one
// place of the whole run: every rename of a root or of the Pie64 data, the writes of the
// configuration files, registry writes, and one operation inside each sub-step, some as a thrown
// exception. Whatever fails, the machine ends with one finish, each root wholly old or wholly new,
// the user's disk intact where the log says, the staging directory gone and every leftover named.

#include <cstring>
#include <functional>

#include "base/install_log.h"
#include "base/path_helpers.h"
#include "base/product_registry_key.h"
#include "base/text.h"
#include "engine/engine_procedure_fixture.h"
#include "windows/driver_services.h"

namespace vellmora::testing {
namespace {

#if VELLMORA_PLATFORM_SIM

// Where the run ends: before the commit (every root old), after it (every root new), or not at all.
enum class End { kOld, kNew, kSucceeds };

struct FaultCase {
  const char* label;
  const char* kind;  // empty: setup does the harm
  std::wstring pattern;
  int nth;
  bool thrown;
  End end;
  const char* message;  // the start of the finishing message
  int count = 1;        // the fault repeats for operations that are retried
  std::function<void()> setup = {};
  const char* setup_at_stage = nullptr;  // the stage detail the setup waits for
};

// The new Engine as a fresh machine gets it from the shared package: computed once, on a machine
// of its own.
const TreeManifest* NewEngine() {
  static TreeManifest roots[3];
  return roots;
}

class EngineProcedureFaults : public EngineProcedureTest,
                              public ::testing::WithParamInterface<FaultCase> {
 protected:
  static void SetUpTestSuite() {
    TestMachine machine;
    sim::UseFakeClock(true);
    InstallLog::Instance().ForgetLocation();
    InstallerEngine engine;
    PlaceSandboxInstallation(engine, machine.Sandbox());
    LinkDriveToRunningExecutable(machine);
    engine.InstallBaseV2(PlaceSharedPackage(machine));
    ASSERT_TRUE(engine.TakeSnapshot().last_succeeded);
    TreeManifest* roots = const_cast<TreeManifest*>(NewEngine());
    const platform::Path dirs[3] = {engine.paths.InstallDir(), engine.paths.DataDir(),
                                    JoinPath(engine.paths.local_app_data, L"DO-Rarari_ovm5")};
    for (int root = 0; root < 3; ++root) roots[root] = ReadTreeAt(dirs[root]);
    sim::UseFakeClock(false);
    InstallLog::Instance().ForgetLocation();
  }

  // A root holds the new Engine: the same paths, the same bytes but for the machine's own host
  // configuration (identifiers and install date).
  bool IsNew(int root) {
    const TreeManifest tree = RootTree(root);
    const TreeManifest& expected = NewEngine()[root];
    if (tree.size() != expected.size()) return false;
    for (const auto& [path, content] : expected) {
      auto found = tree.find(path);
      if (found == tree.end()) return false;
      if (path != L"VellmoraOX.conf" && found->second != content) return false;
    }
    return true;
  }

  // The user's disk in place, or in the recovery directory a CRITICAL or recovery line names.
  bool UserDiskAccountedFor(const std::string& log) {
    if (UserDisk() == kUserDisk) return true;
    for (const char* lead : {"CRITICAL: automatic Pie64 recovery failed. Recovery directory: ",
                             "Recovery notice: Pie64 data remains at "}) {
      for (std::size_t at = log.find(lead); at != std::string::npos; at = log.find(lead, at + 1)) {
        const std::size_t start = at + std::strlen(lead);
        const std::string root = log.substr(start, log.find(".\r\n", start) - start);
        std::string disk;
        if (ReadTestFile(JoinPath(FromUtf8(root), L"Pie64\\Data.vhdx"), &disk) &&
            disk == kUserDisk) {
          return true;
        }
      }
    }
    return false;
  }
};

TEST_P(EngineProcedureFaults, TheMachineEndsWithTheOldOrTheWholeNewEngineAndTheUserDisk) {
  const FaultCase& c = GetParam();
  WriteOldEngine();
  WritePie64Data();
  TreeManifest old[3];
  for (int root = 0; root < 3; ++root) old[root] = RootTree(root);
  if (c.setup && c.setup_at_stage) {
    AtStage(c.setup_at_stage, c.setup);
  } else if (c.setup) {
    c.setup();
  }
  for (int i = 0; c.kind[0] != '\0' && i < c.count; ++i) {
    sim::InjectFault(
        {c.kind, c.pattern, c.nth, c.thrown ? sim::kFaultThrow : platform::kErrorWriteFault});
  }

  Install();
  const std::string log = LogFileText();
  EXPECT_EQ(FinishLines(), 1) << log;
  EXPECT_EQ(Succeeded(), c.end == End::kSucceeds) << Message() << "\n" << log;
  if (c.end != End::kSucceeds) {
    EXPECT_EQ(Message().rfind(c.message, 0), 0u) << Message() << "\n" << log;
  }
  for (int root = 0; root < 3; ++root) {
    if (c.end == End::kOld) {
      EXPECT_EQ(RootTree(root), old[root]) << "root " << root << "\n" << log;
    } else {
      EXPECT_TRUE(IsNew(root)) << "root " << root << "\n" << log;
    }
  }
  if (c.end == End::kNew) {
    // Past the commit the user is told what to do: run Setup again, or where the data waits.
    EXPECT_TRUE(Message().find("Run Setup again") != std::string::npos ||
                Message().find("Recovery copy: ") != std::string::npos)
        << Message();
  }
  EXPECT_TRUE(UserDiskAccountedFor(log)) << log;
  EXPECT_TRUE(StagingDirectoryGone()) << log;
  const std::vector<std::string> unnamed = UnnamedLeftovers();
  EXPECT_TRUE(unnamed.empty()) << (unnamed.empty() ? "" : unnamed.front()) << "\n" << log;
}

constexpr const char* kThrown = "The operation failed: ";
// The staging copies themselves (not what lies inside them), by the shape of the transaction id.
const std::wstring kStagingName = L".ostrevin-new-" + std::wstring(8, L'?') + L"-" +
                                  std::wstring(4, L'?') + L"-" + std::wstring(4, L'?') + L"-" +
                                  std::wstring(4, L'?') + L"-" + std::wstring(12, L'?');
const std::wstring kProgramFilesStaging = L"*\\D\\Vellmora" + kStagingName;
const std::wstring kProgramDataStaging = L"*\\ProgramData\\Vellmora" + kStagingName;
const std::wstring kLocalAppDataStaging = L"*\\DO-Rarari_ovm5" + kStagingName;

std::vector<FaultCase> Cases() {
  return {
      // Renames of the roots and of the Pie64 data.
      {"PrepareProgramFilesRenameFallsBackToACopy", "move", kProgramFilesStaging, 1, false,
       End::kSucceeds, ""},
      {"PreserveProgramFiles", "move", L"*\\D\\Vellmora.ostrevin-old-*", 1, false, End::kOld,
       "The current ProgramFiles root is still in use."},
      {"PreserveProgramData", "move", L"*\\ProgramData\\Vellmora.ostrevin-old-*", 1, false,
       End::kOld, "The current ProgramData root is still in use."},
      {"PreserveLocalAppDataThrown", "move", L"*\\DO-Rarari_ovm5.ostrevin-old-*", 1, true,
       End::kOld, kThrown},
      {"ActivateProgramFiles", "move", kProgramFilesStaging, 2, false, End::kOld,
       "The new ProgramFiles root could not be activated"},
      {"ActivateProgramDataThrown", "move", kProgramDataStaging, 2, true, End::kOld, kThrown},
      {"ActivateLocalAppData", "move", kLocalAppDataStaging, 2, false, End::kOld,
       "The new LocalAppData root could not be activated"},
      {"PreservePie64", "move", L"*\\Engine\\Pie64", 1, false, End::kOld,
       "Existing Pie64 data could not be preserved safely."},
      {"RestorePie64", "move", L"*\\Engine\\Pie64", 2, false, End::kNew,
       "The Engine was installed, but the preserved Pie64 data could not be restored."},
      {"RestorePie64Thrown", "move", L"*\\Engine\\Pie64", 2, true, End::kNew,
       "The Engine was committed, but Setup stopped unexpectedly"},
      {"CommitDeleteProgramFiles", "remove_directory", L"*\\D\\Vellmora.ostrevin-old-*", 1, false,
       End::kSucceeds, ""},
      // Configuration files.
      {"MaterializeTemplate", "copy", L"*\\VlmMetaData.json", 1, false, End::kOld,
       "The staged Engine configuration could not be created: ", 3},
      {"RetainManifest", "copy", L"*\\installed-engine-package-manifest.json", 1, false, End::kOld,
       "The Engine manifest could not be retained in the staging transaction"},
      {"RetainManifestThrown", "copy", L"*\\installed-engine-package-manifest.json", 1, true,
       End::kOld, kThrown},
      // The data root's first write: the program root's first may be a COM binary, which is
      // written once for normalisation and the identity isolation, as the isolation's.
      {"NormalizeConfiguration", "write", kProgramDataStaging + L"\\*.vellmora.tmp", 1, false,
       End::kOld, "The staged Vellmora Engine paths could not be normalized."},
      {"IsolateComIdentity", "write", L"*\\KolvC.dll*", 1, false, End::kOld,
       "The staged Vellmora Engine COM identity could not be isolated."},
      {"MachineConfiguration", "create_directory", L"*.ostrevin-new-*\\Dumps", 1, false, End::kOld,
       "The staged machine-specific Engine configuration could not be generated."},
      // VellmoraOX.conf is written by the normalisation, the machine configuration and the
      // virtualization backend, in that order.
      {"HostConfigurationNormalized", "write", L"*\\VellmoraOX.conf.vellmora.tmp", 1, false,
       End::kOld, "The staged Vellmora Engine paths could not be normalized."},
      {"HostConfigurationOfTheMachine", "write", L"*\\VellmoraOX.conf.vellmora.tmp", 2, false,
       End::kOld, "The staged machine-specific Engine configuration could not be generated."},
      {"HostConfigurationOfTheBackendThrown", "write", L"*\\VellmoraOX.conf.vellmora.tmp", 3,
       true, End::kOld, kThrown},
      // Sub-steps.
      {"Extraction", "get_attributes", L"*\\7z.exe", 3, false, End::kOld,
       "The Engine package could not be extracted."},
      {"DriverServices", "", L"", 0, false, End::kOld,
       "O driver antigo do Vellmora continua em uso pelo Windows.", 1,
       [] {
         sim::ServiceRecord driver;
         driver.name = kOwnDriverAlias;
         driver.image_path = L"C:\\Sandbox\\D\\Vellmora\\KolvDrv_ovm5.sys";
         driver.state = platform::kServiceRunning;
         driver.stop_error = platform::kErrorInvalidServiceControl;
         sim::AddService(driver);
       }},
      {"VirtualizationBackend", "", L"", 0, false, End::kOld,
       "A configuração WHPX não pôde ser preparada.", 1,
       [] {
         sim::ProcessorOptions processor;
         processor.hypervisor_vendor = "KVMKVMKVM";
         sim::SetProcessor(processor);
       }},
      {"StagedProgramDataAcl", "", L"", 0, false, End::kOld,
       "The staged Vellmora ProgramData permissions could not be prepared.", 1,
       // The plan is set through handles: the staged root cannot be listed.
       [] { sim::InjectFault({"list_directory", L"*", 1, platform::kErrorAccessDenied}); },
       "Applying ProgramData permissions before atomic activation..."},
      {"LiveProgramDataAcl", "get_attributes", L"*\\D\\ProgramData\\Vellmora", 2, false, End::kOld,
       "The Vellmora ProgramData permissions could not be configured."},
      {"LocalAppDataAcl", "get_attributes", L"*\\DO-Rarari_ovm5", 2, false, End::kOld,
       "The Vellmora LocalAppData permissions could not be configured."},
      {"ProgramFilesAclThrown", "get_attributes", L"*\\D\\Vellmora", 2, true, End::kOld, kThrown},
      // Registry writes after the commit point.
      {"ProductKey", "reg_set", L"HKLM\\SOFTWARE\\Pellucador_ovm5*", 1, false, End::kNew,
       "The Vellmora registry could not be configured."},
      {"UninstallEntryThrown", "reg_set", L"HKLM\\SOFTWARE\\Microsoft\\Windows\\*", 1, true,
       End::kNew, "The Engine was committed, but Setup stopped unexpectedly"},
      {"ComRegistration", "reg_set", L"HKLM\\SOFTWARE\\Classes\\*", 1, false, End::kNew,
       "The Engine was committed, but its COM components could not be registered"},
  };
}

INSTANTIATE_TEST_SUITE_P(Everywhere, EngineProcedureFaults, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                           return std::string(param.param.label);
                         });

#endif

}  // namespace
}  // namespace vellmora::testing
