/*
 * Builds the fixture for the launch tests. The constructor gives the engine probes that read the
 * fixture's two flags through pointers, so a test can flip a flag after construction and the next
 * probe call sees it. It then points every engine folder into the sandbox machine and creates the
 * folders that tests expect to exist. The helpers write the installed product, read the starts the
 * player records, start sleeping children and replace the direct-start steps a test machine cannot
 * take. The destructor puts the shared step table and the clock back for the next test.
 */
#include "instance/instance_test.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/path_helpers.h"
#include "base/progress_report.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "support/child_process.h"
#include "base/process_control.h"

namespace vellmora::testing {
namespace {

// Each probe dereferences its pointer on every call rather than copying the flag, so it tracks the
// current field value; the registered-installation probe always answers false.
InstallationProbes ProbesOf(const bool* engine_installed, const bool* pie64_registered) {
  InstallationProbes probes;
  probes.engine_installed = [engine_installed](const InstallerEngine&) { return *engine_installed; };
  probes.pie64_registered = [pie64_registered](const InstallerEngine&) { return *pie64_registered; };
  probes.registered_installation = [](const InstallerEngine&) { return false; };
  return probes;
}

// The lambda keeps only the pointer, so name must outlive it; every caller here passes a string
// literal.
DirectStartSteps::Step TestStep(const char* name) {
  return [name](InstallerEngine& engine) {
    ReportLog(engine, std::string("test step: ") + name + ".");
    return true;
  };
}

}  // namespace

// The flags are declared before engine_, so they are initialised by the time the engine is built
// with pointers to them.
InstanceTest::InstanceTest() : engine_(ProbesOf(&engine_installed_, &pie64_registered_)) {
#if VELLMORA_PLATFORM_SIM
  sim::UseFakeClock(true);
#endif
  engine_.paths.install_base = machine_.In(L"D");
  engine_.paths.data_base = machine_.In(L"D\\ProgramData");
  engine_.paths.local_app_data = machine_.In(L"C\\Users\\ana\\AppData\\Local");
  engine_.paths.desktop = machine_.In(L"C\\Users\\ana\\Desktop");
  engine_.paths.start_menu_folder = machine_.In(L"C\\Users\\ana\\Start Menu\\Programs\\Vellmora");
  // The Start-menu folder is left uncreated, so shortcut creation has to make it or fail on it.
  for (const platform::Path& path : {engine_.paths.InstallDir(), engine_.paths.DataDir(),
                                     engine_.paths.local_app_data, engine_.paths.desktop}) {
    MakeTestDirectories(path);
  }
}

InstanceTest::~InstanceTest() {
  // DirectStartStepsInUse is shared state, so without this reset the steps replaced in one test
  // would carry into the next.
  DirectStartStepsInUse() = DefaultDirectStartSteps();
#if VELLMORA_PLATFORM_SIM
  sim::UseFakeClock(false);
#endif
}

// Copies the built player binary byte for byte; an empty read means the build output is missing
// and stops the test.
void InstanceTest::WritePlayer() {
  std::ifstream in(std::string(VELLMORA_STANDINS_DIR) + "/Vellmora.exe", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  ASSERT_FALSE(bytes.str().empty()) << "the player stand-in is not built";
  ASSERT_TRUE(WriteTestFile(InInstallDir(L"Vellmora.exe"), bytes.str()));
}

std::vector<std::string> InstanceTest::PlayerStarts(int wait_ms) {
  const platform::Path record = InInstallDir(L"player-starts.txt");
  std::string text;
  // The player creates the record before it writes its line: wait for a complete line.
  for (int waited = 0; waited < wait_ms; waited += 50) {
    if (ReadTestFile(record, &text) && !text.empty() && text.back() == '\n') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ReadTestFile(record, &text);
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each '\n', so one recorded start gives exactly one element.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void InstanceTest::WriteInstalledProduct() {
  WritePlayer();
  ASSERT_TRUE(WriteTestFile(InInstallDir(L"ProductLogo.ico"), "icon"));
  const platform::Path cache =
      JoinPath(engine_.paths.local_app_data, L"DO-Rarari_ovm5\\cache\\qmlcache");
  MakeTestDirectories(cache);
  for (const wchar_t* name : {L"08523e4e67271599f5bb2e57c07b4108dc314c3d.qmlc",
                              L"755080695C2EB9FE522A948F55FB7FB092A25767.qmlc"}) {
    ASSERT_TRUE(WriteTestFile(JoinPath(cache, name), "qmlc"));
  }
  // Writes the host configuration with CRLF line ends.
  ASSERT_TRUE(WriteTestFile(JoinPath(engine_.paths.DataDir(), L"VellmoraOX.conf"),
                            "klv.status.hypervisor=\"hyperv\"\r\nklv.adb_port=\"5565\"\r\n"));
}

std::size_t InstanceTest::StartSleeping(const platform::Path& path) {
  return children_.Start(path);
}

bool InstanceTest::Running(std::size_t index) { return children_.Running(index); }

void InstanceTest::StandInForMachineSteps() {
  DirectStartSteps& steps = DirectStartStepsInUse();
  steps.ensure_com_registration = TestStep("COM registration checked");
  steps.register_com_components = TestStep("COM components registered");
#if !VELLMORA_PLATFORM_SIM
  steps.configure_virtualization_backend = TestStep("virtualization backend configured");
#endif
}

platform::Path InstanceTest::InInstallDir(const wchar_t* name) const {
  return JoinPath(engine_.paths.InstallDir(), name);
}

// Any status error, not only a missing file, counts as absent.
bool InstanceTest::Exists(const platform::Path& path) {
  platform::FileStatus status;
  return platform::GetFileStatus(path, &status) == platform::kErrorSuccess;
}

std::string InstanceTest::LogText() {
  std::string text;
  // Every line gets a trailing newline, including the last one, and an empty log gives "".
  for (const std::string& line : engine_.TakeSnapshot().log_lines) text += line + "\n";
  return text;
}

}  // namespace vellmora::testing
