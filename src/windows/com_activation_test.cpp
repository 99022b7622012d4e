/*
 * Checks that the installed private COM server can be activated and reports each outcome through
 * ReportLog. It first proves the install directory's programs run administrator-only, then
 * initialises COM on the calling thread, creates the private class out of process and releases it,
 * uninitialises, and waits for the server process to exit. The result is true only when the proof
 * holds, COM initialises and the activation succeeds.
 */
#include "windows/com_activation_test.h"

#include "base/installer_engine.h"
#include "base/process_control.h"
#include "base/progress_report.h"
#include "base/text.h"
#include "platform/com_activation.h"
#include "windows/com_class_paths.h"
#include "windows/elevated_binaries_guard.h"

namespace vellmora {
namespace {

// Both GUID strings are parsed first; the first failure's HRESULT is returned without creating
// anything.
platform::HResult ActivatePrivateServer() {
  platform::Guid clsid;
  platform::Guid iid;
  platform::HResult result = platform::CLSIDFromString(kPrivateServerClsid, &clsid);
  if (platform::Succeeded(result)) result = platform::CLSIDFromString(kPrivateIVirtualBox, &iid);
  if (!platform::Succeeded(result)) return result;
  platform::ComInterface virtual_box;
  return platform::CoCreateInstance(clsid, platform::kClsctxLocalServer, iid, &virtual_box);
  // virtual_box is released here, before COM is uninitialised.
}

}  // namespace

bool TestPrivateComActivation(InstallerEngine& engine) {
  // The activation starts the server from the program directory, as administrator.
  const ProvenProgramDirectory proof =
      ProveProgramsRunAdministratorsOnly(engine, engine.paths.InstallDir());
  // Without the proof no activation is attempted and nothing is logged here.
  if (!proof) return false;
  const platform::HResult initialised = platform::CoInitializeEx(platform::kCoinitMultithreaded);
  // RPC_E_CHANGED_MODE means COM is already initialised on this thread in another mode; activation
  // still proceeds, but the CoUninitialize below is skipped because this call added no
  // initialisation.
  if (!platform::Succeeded(initialised) && initialised != platform::kRpcEChangedMode) {
    ReportLog(engine, "COM activation failed: CoInitializeEx returned " +
                          HexStatusCode(initialised) + ".");
    return false;
  }
  const platform::HResult result = ActivatePrivateServer();
  // Runs before the wait so this thread holds no COM reference while the server shuts down.
  if (platform::Succeeded(initialised)) platform::CoUninitialize();

  // The server ends once its last object is gone; until then the instance checks would see it.
  if (!WaitForNamedProcessesToExit(engine.paths.InstallDir(), {kPrivateServerFile},
                                   kComServerExitWaitMs, 0)) {
    ReportLog(engine, "Warning: VLMServ.exe was still running after the COM activation test.");
  }
  // Checked after the wait so the server has had its chance to exit whether or not the activation
  // worked.
  if (!platform::Succeeded(result)) {
    ReportLog(engine, "COM activation failed: VLMServ.exe could not provide private IVirtualBox (" +
                          HexStatusCode(result) + ").");
    return false;
  }
  ReportLog(engine, "Vellmora private IVirtualBox activation succeeded.");
  return true;
}

}  // namespace vellmora
