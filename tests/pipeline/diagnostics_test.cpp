// The three diagnostics on the simulated machine, over a product the full installation put there:
// each repeats its phase without harming the working installation.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/machine_operation_lock.h"
#include "base/path_helpers.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "engine/host_config.h"
#include "pipeline/pipeline_test.h"
#include "base/product_registry_key.h"

#if VELLMORA_PLATFORM_SIM
namespace vellmora::testing {
namespace {


constexpr const char* kCandidatePrefix = "LOG: Registry candidate [";

class DiagnosticsTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(InstallProductFromFolder(), 0) << log_.NewText();
    drive_ = ToUtf8(RootOf(engine_.paths.install_base));
  }
  template <typename Run>
  int Diagnose(Run run) {
    log_.Skip();
    const int exit_code = run();
    lines_ = log_.NewLines();
    after_ = engine_.TakeSnapshot();
    return exit_code;
  }
  std::wstring Value(RegistryRoot root, const wchar_t* key, const wchar_t* name) {
    std::wstring value;
    ReadRegistryString(root, key, name, &value);
    return value;
  }
  Path HostConfigFile() const { return JoinPath(engine_.paths.DataDir(), L"VellmoraOX.conf"); }

  std::string drive_;
};

TEST_F(DiagnosticsTest, EachPhaseRepeatsOnAWorkingInstallation) {
  struct Case {
    const char* name;
    int (InstallerEngine::*run)(const std::string&);
    const char* finish;
  };
  const Case cases[] = {
      {"registry", &InstallerEngine::RunRegistryDiagnostic,
       "FINISH SUCCESS: Registry diagnostic completed successfully."},
      {"COM", &InstallerEngine::RunComDiagnostic,
       "FINISH SUCCESS: COM diagnostic and registration completed successfully."},
      {"Pie64", &InstallerEngine::RunPie64Diagnostic,
       "FINISH SUCCESS: Pie64 diagnostic completed successfully."},
  };
  const std::wstring machine_id = Value(RegistryRoot::kLocalMachine, kProductKey, L"MachineID");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Diagnose([&] { return (engine_.*c.run)(drive_); }), 0) << log_.NewText();
    EXPECT_TRUE(LoggedStartingWith(c.finish)) << log_.NewText();
    EXPECT_FALSE(LoggedStartingWith(kCandidatePrefix));
    EXPECT_EQ(Value(RegistryRoot::kLocalMachine, kProductKey, L"MachineID"), machine_id);
  }
}

// The second probe candidate is the installed Engine's own key: the probe goes below it.
TEST_F(DiagnosticsTest, AFailedRegistryPassProbesWithoutDeletingTheEngineKey) {
  const std::wstring engine_dir =
      Value(RegistryRoot::kLocalMachine, kEngineNamespaceKey, L"InstallDir");
  ASSERT_FALSE(engine_dir.empty());
  sim::InjectFault({"reg_set", L"HKLM\\SOFTWARE\\Ostrevin\\Vellmora", 1, platform::kErrorAccessDenied});
  EXPECT_EQ(Diagnose([&] { return engine_.RunRegistryDiagnostic(drive_); }), 29);
  EXPECT_EQ(LinesStartingWith(kCandidatePrefix),
            (std::vector<std::string>{
                "LOG: Registry candidate [Ostrevin product namespace]: HKLM=pass, HKCU=pass.",
                "LOG: Registry candidate [new runtime tag namespace]: HKLM=pass, HKCU=pass.",
                "LOG: Registry candidate [new uninstall namespace]: HKLM=pass, HKCU=pass."}))
      << log_.NewText();
  EXPECT_TRUE(LoggedStartingWith(
      "FINISH ERROR: Registry diagnostic reproduced the failure. See Vellmora-Instalacao.txt."));
  for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
    EXPECT_EQ(Value(root, kEngineNamespaceKey, L"InstallDir"), engine_dir);
    EXPECT_FALSE(RegistryKeyPresent(root, L"SOFTWARE\\Pellucador_ovm5\\VellmoraProbe"));
    EXPECT_FALSE(RegistryKeyPresent(root, L"SOFTWARE\\Ostrevin\\VellmoraV3Probe"));
    EXPECT_FALSE(RegistryKeyPresent(
        root, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ostrevin Vellmora Probe"));
  }
}

TEST_F(DiagnosticsTest, AMissingMachineIdBecomesANewOneWithoutBraces) {
  ASSERT_TRUE(DeleteRegistryValue(RegistryRoot::kLocalMachine, kProductKey, L"MachineID"));
  EXPECT_EQ(Diagnose([&] { return engine_.RunRegistryDiagnostic(drive_); }), 0) << log_.NewText();
  const std::wstring id = Value(RegistryRoot::kLocalMachine, kProductKey, L"MachineID");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id.find_first_of(L"{}"), std::wstring::npos);
}

// Another disk than the installed one, and a running player, stop a diagnostic before it changes
// anything; the Pie64 repair keeps what the user's instance holds.
TEST_F(DiagnosticsTest, ALiveInstallationIsNeitherMovedNorWiped) {
  const std::string other = drive_ == "C:\\" ? "D:\\" : "C:\\";
  EXPECT_EQ(Diagnose([&] { return engine_.RunComDiagnostic(other); }), 15);
  EXPECT_TRUE(LoggedStartingWith("DRIVE REJECTED: Vellmora is installed on " + drive_))
      << log_.NewText();
  EXPECT_FALSE(LoggedStartingWith("BEGIN: "));
  EXPECT_EQ(ToUtf8(RootOf(engine_.paths.install_base)), drive_);

  std::string text;
  ASSERT_TRUE(ReadTestFile(HostConfigFile(), &text));
  HostConfig config(text);
  config.SetValue("klv.instance.Pie64.token", "the-user-token");
  ASSERT_TRUE(WriteTestFile(HostConfigFile(), config.Text()));

  const std::uint32_t player = sim::AddUnopenableProcess(L"Vellmora.exe");
  EXPECT_EQ(Diagnose([&] { return engine_.RunPie64Diagnostic(drive_); }), 1603);
  EXPECT_EQ(after_.stage_detail, "Close Vellmora normally before repairing Pie64.");
  (void)player;
  sim::ClearUnopenableProcesses();

  EXPECT_EQ(Diagnose([&] { return engine_.RunPie64Diagnostic(drive_); }), 0) << log_.NewText();
  ASSERT_TRUE(ReadTestFile(HostConfigFile(), &text));
  EXPECT_NE(text.find("klv.instance.Pie64.token=\"the-user-token\""), std::string::npos);
}

TEST_F(DiagnosticsTest, AHeldMachineLockEndsItAsBusy) {
  std::promise<void> taken;
  std::promise<void> done;
  std::thread holder([&] {
    MachineOperationLock held;
    EXPECT_TRUE(held.Acquire(0));
    taken.set_value();
    done.get_future().wait();
  });
  taken.get_future().wait();
  EXPECT_EQ(Diagnose([&] { return engine_.RunRegistryDiagnostic(drive_); }), 170);
  done.set_value();
  holder.join();
  EXPECT_TRUE(LoggedStartingWith(
      "FINISH ERROR: Another Vellmora operation is in progress. Wait and try again."));
}

}  // namespace
}  // namespace vellmora::testing
#endif
