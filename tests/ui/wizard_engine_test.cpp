// The wizard on the real InstallerEngine of a test machine: what a user sees after pressing a
// button, with the operation it starts run for real.

#include <chrono>
#include <thread>

#include "app/app_test.h"
#include "base/installer_engine.h"
#include "ui/engine_wizard_actions.h"
#include "ui/wizard_harness.h"

namespace vellmora::testing {
namespace {

class WizardOnEngine : public AppTest {
 protected:
  bool WaitUntilIdle() {
    for (int i = 0; i < 500; ++i) {
      if (!engine_.TakeSnapshot().busy) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  InstallerEngine engine_;
  WizardHarness wizard_;
};

// A test machine cannot install the product from the package host: the full installation runs,
// and its failure is what the progress screen shows.
TEST_F(WizardOnEngine, InstallNowRunsTheFullInstallationAndEndsOnTheProgressScreenWithItsMessage) {
  EngineWizardActions actions(engine_, wizard_.host);
  wizard_.UseActions(actions);
  wizard_.Frame();
  ASSERT_TRUE(wizard_.canvas().HasText("Instalar agora"));
  wizard_.Click(837, 551);
  ASSERT_TRUE(WaitUntilIdle());
  wizard_.Frame();
  EXPECT_EQ(wizard_.wizard().state().screen, WizardScreen::kProgress);
  const InstallerSnapshot after = engine_.TakeSnapshot();
  EXPECT_FALSE(after.last_succeeded);
  EXPECT_FALSE(after.stage_detail.empty());
  EXPECT_TRUE(wizard_.canvas().HasText(after.stage_detail)) << after.stage_detail;
  // The operation is over: the close button works again.
  wizard_.Click(939, 21);
  EXPECT_EQ(wizard_.host.close_requests, 1);
}

TEST_F(WizardOnEngine, ConfirmedUninstallRunsTheCleanup) {
  EngineWizardActions actions(engine_, wizard_.host);
  wizard_.UseActions(actions);
  {
    // The home screen offers the uninstall once traces of an installation are known.
    std::lock_guard<std::mutex> guard(engine_.lock);
    engine_.view.installation_traces = true;
  }
  LogCursor log;
  wizard_.Click(412, 551);
  wizard_.Click(280 + 20 + 160 + 20 + 90, 210 + 133 + 16);
  ASSERT_TRUE(WaitUntilIdle());
  wizard_.Frame();
  EXPECT_NE(log.NewText().find("Preparing Vellmora cleanup"), std::string::npos) << log.NewText();
  // Nothing was installed on the test's machine: the cleanup says so and the wizard is home.
  EXPECT_EQ(engine_.TakeSnapshot().stage_detail, "Vellmora is not installed; nothing was removed.")
      << log.NewText();
  EXPECT_EQ(wizard_.wizard().state().screen, WizardScreen::kHome);
}

}  // namespace
}  // namespace vellmora::testing
