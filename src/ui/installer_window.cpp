/*
 * Connects the platform window loop to the wizard. The client builds the canvas, the actions and
 * the wizard once the window and its ImGui context exist. It then draws one wizard frame per
 * window frame. A close is refused while the engine reports an operation as busy.
 */
#include "ui/installer_window.h"

#include <memory>

#include "base/install_log.h"
#include "base/installer_engine.h"
#include "ui/engine_wizard_actions.h"
#include "ui/wizard.h"
#include "ui/wizard_assets.h"

static_assert(IMGUI_VERSION_NUM == 19222, "the wizard is laid out for Dear ImGui 1.92.2b");

namespace vellmora {
namespace {

class WizardWindowClient : public platform::WindowClient {
 public:
  explicit WizardWindowClient(InstallerEngine& engine) : engine_(engine) {}

  // Start must come before the first Frame: fonts and textures need the live context and host, and
  // Frame uses wizard_ without a check.
  void Start(platform::WindowHost& host) override {
    PrepareWizardContext();
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    canvas_ = std::make_unique<Canvas>(LoadWizardFonts());
    actions_ = std::make_unique<EngineWizardActions>(engine_, host);
    // wizard_ keeps references to actions_ and canvas_. Members are destroyed in reverse order, so
    // it goes first.
    wizard_ = std::make_unique<Wizard>(*actions_, host, *canvas_, LoadWizardTextures(host));
  }
  void Frame(platform::WindowHost&) override { wizard_->Frame(); }
  // A close asked for during an install or uninstall is refused.
  bool MayClose() override { return !engine_.TakeSnapshot().busy; }

 private:
  InstallerEngine& engine_;
  std::unique_ptr<Canvas> canvas_;
  std::unique_ptr<EngineWizardActions> actions_;
  std::unique_ptr<Wizard> wizard_;
};

}  // namespace

bool RunInstallerWindow() {
  // The first Instance() call detects the installation on this thread, as the window will.
  InstallerEngine& engine = InstallerEngine::Instance();
  WizardWindowClient client(engine);
  if (!platform::RunWizardWindow(client)) {
    WriteDiagnostic("WIZARD: no graphics device could be created; the window was not shown.");
    return false;
  }
  return true;
}

}  // namespace vellmora
