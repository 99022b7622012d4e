// The Engine installation, top to bottom. Everything is prepared in staging copies of the three
// roots, the roots are swapped in as one transaction, and only then is machine-wide state touched.
// Each failure leaves by one of four routes:
//   S  nothing to undo yet: the staging directory goes
//   P  Pie64 data preserved, roots not prepared: FailEngineBeforeTransaction
//   T  roots prepared or activated, not committed: AbortEngineTransaction rolls all three back
//   C  committed: FailCommittedEngine, the new Engine stays
// An exception from a sub-step unwinds through the guards in the reverse order of their
// declaration: the roots roll back, then the Pie64 data comes back, then the staging directory
// goes, then the machine lock is released; the worker's catch-all writes the one finish.

#include "base/file_helpers.h"
#include "base/install_log.h"
#include "base/installer_engine.h"
#include "base/machine_operation_lock.h"
#include "base/path_helpers.h"
#include "base/plain_entries.h"
#include "base/process_control.h"
#include "base/progress_report.h"
#include "base/system_errors.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "engine/engine_com_isolation.h"
#include "engine/engine_templates.h"
#include "engine/machine_configuration.h"
#include "engine/path_normalization.h"
#include "engine/player_theme.h"
#include "engine/product_in_use.h"
#include "engine/virtualization_backend.h"
#include "package/archive_tool.h"
#include "package/file_version.h"
#include "package/package_manifest.h"
#include "package/package_validation.h"
#include "placement/access_control.h"
#include "placement/data_base.h"
#include "placement/engine_roots.h"
#include "placement/interrupted_operation.h"
#include "placement/operation_guards.h"
#include "placement/pie64_preservation.h"
#include "placement/recovery_journal.h"
#include "placement/staging_directory.h"
#include "platform/files.h"
#include "platform/system.h"
#include "windows/product_registry_entries.h"
#include "windows/product_shortcuts.h"

namespace vellmora {
namespace {

enum class Root { kProgramFiles, kProgramData, kLocalAppData };
enum class Entry { kFile, kDirectory };

struct RequiredEntry {
  Root root;
  const wchar_t* path;
  Entry kind;
};

// What the extracted payload must hold, relative to its three source roots.
constexpr RequiredEntry kPayloadEntries[] = {
    {Root::kProgramFiles, L"Vellmora.exe", Entry::kFile},
    {Root::kProgramFiles, L"ProductLogo.ico", Entry::kFile},
    {Root::kProgramFiles, L"KolvRT.dll", Entry::kFile},
    {Root::kProgramFiles, L"KolvVMM.dll", Entry::kFile},
    {Root::kProgramData, L"pellucador.conf.template", Entry::kFile},
    {Root::kProgramData, L"Engine\\Manager\\KolvGlobal.xml.template", Entry::kFile},
    {Root::kProgramData, L"Engine\\UserData\\QorMetaData.template.json", Entry::kFile},
    {Root::kLocalAppData, L"cache\\qmlcache", Entry::kDirectory},
};

// What the activated roots must hold once the transaction has swapped them in.
constexpr RequiredEntry kActivatedEntries[] = {
    {Root::kProgramFiles, L"Vellmora.exe", Entry::kFile},
    {Root::kProgramFiles, L"VLMServ.exe", Entry::kFile},
    {Root::kProgramFiles, L"ProductLogo.ico", Entry::kFile},
    {Root::kProgramFiles, L"VLCore.dll", Entry::kFile},
    {Root::kProgramFiles, L"KolvVMM.dll", Entry::kFile},
    {Root::kProgramData, L"pellucador.conf.template", Entry::kFile},
    {Root::kProgramData, L"VellmoraOX.conf", Entry::kFile},
    {Root::kProgramData, L"Engine\\Manager\\KolvGlobal.xml", Entry::kFile},
    {Root::kProgramData, L"Engine\\UserData\\VlmMetaData.json", Entry::kFile},
    {Root::kProgramData, L"installed-engine-package-manifest.json", Entry::kFile},
    {Root::kLocalAppData, L"cache\\qmlcache", Entry::kDirectory},
};

struct RootDirectories {
  Path program_files;
  Path program_data;
  Path local_app_data;

  const Path& Of(Root root) const {
    switch (root) {
      case Root::kProgramFiles:
        return program_files;
      case Root::kProgramData:
        return program_data;
      default:
        return local_app_data;
    }
  }
};

template <std::size_t N>
bool AllPresent(const RequiredEntry (&entries)[N], const RootDirectories& roots) {
  for (const RequiredEntry& entry : entries) {
    const Path path = JoinPath(roots.Of(entry.root), entry.path);
    if (!(entry.kind == Entry::kFile ? IsPlainFile(path) : IsPlainDirectory(path))) return false;
  }
  return true;
}

RootDirectories PayloadSources(const Path& extraction_dir) {
  const Path payload = JoinPath(extraction_dir, L"payload");
  return {JoinPath(payload, L"ProgramFiles\\Vellmora"), JoinPath(payload, L"ProgramData\\Vellmora"),
          JoinPath(payload, L"LocalAppData\\DO-Rarari_vlm5")};
}

RootDirectories StagingCopies(const EngineRoots& roots) {
  return {roots.Find(kProgramFilesRoot)->staging_path, roots.Find(kProgramDataRoot)->staging_path,
          roots.Find(kLocalAppDataRoot)->staging_path};
}

RootDirectories LiveRoots(const EngineRoots& roots) {
  return {roots.Find(kProgramFilesRoot)->destination, roots.Find(kProgramDataRoot)->destination,
          roots.Find(kLocalAppDataRoot)->destination};
}

bool RestartRequired(InstallerEngine& engine) {
  std::lock_guard<std::mutex> guard(engine.lock);
  return engine.view.restart_required;
}

std::string WithLogPath(const std::string& text) {
  return text + ToUtf8(InstallLog::Instance().CurrentPath()) + ".";
}

}  // namespace

void InstallerEngine::InstallBaseV2(const std::wstring& package_path) {
  // Step 0.
  if (!paths.IsValid()) {
    ReportFinish(*this, false, "Windows did not provide safe absolute installation paths.");
    return;
  }
  MachineOperationLock machine_lock;  // released last
  JournalHandover journal_handover;   // a journal this run keeps is handed over before that
  StagingDirectoryGuard staging;      // removed after the Pie64 data is back

  // Route S.
  auto fail_staged = [&](const std::string& message) {
    staging.RemoveNow();
    ReportFinish(*this, false, message);
  };

  // 1-3. Staging directory, archive tool, package.
  staging.Adopt(CreateStagingDirectory(*this));
  if (staging.path().empty()) {
    ReportFinish(*this, false, "Could not create the Engine staging directory.");
    return;
  }
  const Path tool = JoinPath(staging.path(), kArchiveToolFileName);
  const Path package = JoinPath(staging.path(), L"Vellmora-Engine.rar");
  const Path extraction_dir = JoinPath(staging.path(), L"EnginePackage");
  if (!WriteArchiveToolFiles(*this, staging.path())) {
    return fail_staged("Could not prepare the embedded RAR tool.");
  }
  if (!StagePackageFile(package_path, package)) {
    return fail_staged("Could not stage the prefetched Vellmora Engine package.");
  }
  SetProgress(0.04f);
  ReportLog(*this, "[+] Using the Engine package downloaded in step 1.");

  // 4. The package proves itself before the machine is locked.
  ReportStage(*this, "Validating the Engine package",
              "Reading the personalized v3 manifest and direct layout...");
  if (!ValidateEnginePackage(*this, tool, package, Path())) {
    return fail_staged("The Engine archive is not a valid Vellmora v3 direct package.");
  }

  // 5. From here every exit releases the lock.
  if (!machine_lock.Acquire(kMachineLockTimeoutMs)) {
    return fail_staged("Another Vellmora operation is in progress.");
  }
  // The checks of steps 12 and 13 come first: the completion of an interrupted operation and the
  // preservation below stop the product's processes with force, and a running emulator must be
  // closed by its user instead.
  if (std::string message = ProductInUseMessage(*this); !message.empty()) {
    machine_lock.Release();
    return fail_staged(message);
  }
  if (std::string message; !RecoverInterruptedOperation(*this, &message)) {
    machine_lock.Release();
    return fail_staged(message);
  }
  Pie64RestoreState pie64(*this, Path());
  Pie64RestoreGuard pie64_guard(pie64, RestorePie64AfterEngineFailure);  // restored second
  EngineOperationEnd end{*this, pie64, [&] {
                           pie64_guard.Disarm();
                           staging.RemoveNow();
                           HandOverJournal();
                           machine_lock.Release();
                         }};
  // Route P.
  auto fail_preserved = [&](const std::string& message) {
    FailEngineBeforeTransaction(end, message);
  };

  // 6. The user's Pie64 data steps aside before anything is replaced, and the next run knows it.
  // The data directory's parent is made private first when it is missing.
  if (std::string message; !ProveDataBase(*this, true, &message)) {
    return fail_preserved(message);
  }
  if (!BeginJournal("engine")) {
    return fail_preserved("The Engine installation could not be recorded for recovery.");
  }
  Path recovery;
  const bool pie64_preserved = PreserveExistingPie64(*this, &recovery);
  // A preservation that fails after its move may leave the data in the recovery root: route P
  // then tries the restore again, or names the copy and keeps the journal for the next run.
  pie64.recovery_path = recovery;
  pie64.restored = recovery.empty();
  if (!pie64_preserved) {
    return fail_preserved("Existing Pie64 data could not be preserved safely.");
  }

  // 7-11. Extraction and the payload's own checks.
  ReportStage(*this, "Installing the Vellmora Engine",
              "Extracting the personalized Vellmora payload...");
  if (!RunArchiveTool(*this, tool, L"x", package, extraction_dir, 0.04f, 0.76f,
                      "Extracting Vellmora Engine")) {
    return fail_preserved("The Engine package could not be extracted.");
  }
  if (!IsPlainDirectoryTree(extraction_dir)) {
    return fail_preserved(
        "The Engine payload contains an unsafe reparse point or unreadable entry.");
  }
  if (!ManifestMatches(JoinPath(extraction_dir, FromUtf8(kManifestFileName)), "engine")) {
    return fail_preserved("The Engine package-manifest.json is not schema 2.");
  }
  const RootDirectories sources = PayloadSources(extraction_dir);
  if (!AllPresent(kPayloadEntries, sources)) {
    return fail_preserved("The extracted Engine payload is incomplete.");
  }
  if (!FileVersionMatches(JoinPath(sources.program_files, L"Vellmora.exe"))) {
    return fail_preserved("The Engine player version does not match the package release.");
  }

  // 12-13. Again: the extraction took long enough for the user to start the player.
  if (std::string message = ProductInUseMessage(*this); !message.empty()) {
    return fail_preserved(message);
  }

  // 14-15. The transaction: three staging copies beside their targets.
  EngineRoots roots(*this);  // rolled back first
  EngineTransactionContext transaction{roots, end};
  if (std::string message; !roots.Prepare(extraction_dir, &message)) {
    return fail_preserved(message);
  }

  // 16. The old product's processes and kernel driver go before anything is worked on.
  StopProcessesUnder(*this, true);
  if (!RemoveOwnedVellmoraDriverServices()) {
    roots.DiscardPrepared();
    return fail_preserved(RestartRequired(*this)
                              ? "O driver antigo do Vellmora continua em uso pelo Windows. "
                                "Reinicie o computador e execute o instalador novamente."
                              : "O driver antigo do Vellmora não pôde ser removido com "
                                "segurança. Consulte o log do instalador.");
  }

  // Route T, until the commit point.
  auto fail_transaction = [&](const std::string& message, bool restart = false) {
    AbortEngineTransaction(transaction, message, restart);
  };
  const RootDirectories staged = StagingCopies(roots);

  // 17-18. Configuration from the templates, and the manifest it came with.
  ReportStage(*this, "Preparing the Vellmora Engine",
              "Materializing the clean configuration in staging...");
  if (std::string error; !MaterializeEngineTemplates(staged.program_data, &error, *this)) {
    return fail_transaction("The staged Engine configuration could not be created: " + error);
  }
  if (platform::Win32Error error = platform::CopyFileW(
          JoinPath(extraction_dir, FromUtf8(kManifestFileName)),
          JoinPath(staged.program_data, L"installed-engine-package-manifest.json"), false);
      error != platform::kErrorSuccess) {
    return fail_transaction(
        "The Engine manifest could not be retained in the staging transaction (Windows "
        "error " +
        SignedErrorCode(error) + ": " + SystemErrorText(error) + ").");
  }

  // 19-22. The private namespace, the private COM identity, this machine's configuration.
  ReportStage(*this, "Preparing the Vellmora Engine",
              "Normalizing staged paths and host configuration...");
  // Each COM binary is read and written once for both steps; each step still fails as its own.
  ComIsolationInNormalization com_isolation(staged.program_files);
  if (!NormalizeEnginePaths(*this, staged.program_files, staged.program_data,
                            staged.local_app_data, &com_isolation)) {
    return fail_transaction("The staged Vellmora Engine paths could not be normalized.");
  }
  if (!IsolateEngineComIdentity(*this, staged.program_files, 0.76f, 0.78f, &com_isolation)) {
    return fail_transaction(
        "The staged Vellmora Engine COM identity could not be isolated. The previous "
        "Engine was restored.");
  }
  std::string machine_id;
  std::string version_machine_id;
  if (!GenerateMachineConfiguration(*this, staged.program_data, &machine_id, &version_machine_id)) {
    return fail_transaction(
        "The staged machine-specific Engine configuration could not be generated.");
  }
  if (!ConfigureStagedVirtualizationBackend(*this, staged.program_data)) {
    return fail_transaction(
        WithLogPath("A configuração WHPX não pôde ser preparada. Verifique se Intel "
                    "VT-x/AMD SVM está habilitado no BIOS. Log: "));
  }

  // 23-24. The data root's permissions, before it is live.
  ReportStage(*this, "Preparing the Vellmora Engine",
              "Applying ProgramData permissions before atomic activation...");
  if (!SecureProgramDataRoot(*this, staged.program_data)) {
    return fail_transaction(
        WithLogPath("The staged Vellmora ProgramData permissions could not be prepared. "
                    "Detailed Windows response: "));
  }
  ReportLog(*this,
            "[+] Engine templates, machine configuration, and ACLs were completed before "
            "atomic activation.");

  // A player started during the long preparation would lose its files under it: its user closes
  // it. Whatever else of the product runs now is stopped, as at step 16.
  if (std::string message = ProductInUseMessage(*this); !message.empty()) {
    return fail_transaction(message);
  }
  StopProcessesUnder(*this, true);

  // 25. Activation: all three current roots aside, then all three new ones in.
  {
    std::string message;
    bool restart = false;
    if (!roots.PreserveAll(&message, &restart) || !roots.ActivateAll(&message, &restart)) {
      return fail_transaction(message, restart);
    }
  }

  // 26-28. The activated Engine proves itself.
  const RootDirectories live = LiveRoots(roots);
  if (!AllPresent(kActivatedEntries, live)) {
    return fail_transaction("The activated Engine roots failed post-transaction validation.");
  }
  roots.ReportValidated();
  SetProgress(0.78f);
  ReportStage(*this, "Finalizing the Engine", "Verifying the personalized Vellmora namespace...");
  ReportLog(*this,
            "[+] The Engine payload uses Vellmora.exe, the isolated _ovm5 namespace, WHPX, "
            "and no kernel driver.");
  if (!VerifyPlayerTheme(*this)) {
    return fail_transaction("The Vellmora player theme could not be applied.");
  }
  ReportLog(*this, "Checkpoint namespace_paths_complete");

  // 29. The live roots' permissions and direct startup.
  ReportStage(*this, "Finalizing the Engine", "Applying Windows permissions and shortcuts...");
  if (!SecureProgramDataRoot(*this)) {
    return fail_transaction(
        WithLogPath("The Vellmora ProgramData permissions could not be configured. "
                    "Detailed Windows response: "));
  }
  if (!SecureLocalAppDataRoot(*this)) {
    return fail_transaction(
        WithLogPath("The Vellmora LocalAppData permissions could not be configured. "
                    "Detailed Windows response: "));
  }
  if (!RemoveCompatibilityLauncher(*this)) {
    return fail_transaction(
        "Legacy launch files could not be removed for direct Vellmora startup.");
  }
  if (!SecureProgramFilesRoot(*this)) {
    return fail_transaction("The Vellmora Program Files ACL could not be prepared.");
  }

  // 30. Commit point. Route C from here: the new Engine stays, and whatever stops the run now
  // ends it telling the user so.
  roots.MarkCommitted();
  auto fail_committed = [&](const std::string& message) {
    FailCommittedEngine(transaction, message);
  };
  try {
    // 31-33. Machine-wide registration.
    if (!WriteProductRegistryEntries(*this, FromUtf8(machine_id), FromUtf8(version_machine_id),
                                     live.local_app_data)) {
      return fail_committed(
          "The Vellmora registry could not be configured. Run Setup again to "
          "finish host registration.");
    }
    if (!RegisterComComponents()) {
      return fail_committed(
          "The Engine was committed, but its COM components could not be "
          "registered and validated. Run Setup again to repair registration.");
    }
    ReportLog(*this, "Checkpoint machine_configuration_complete");
    SetProgress(0.93f);

    // 34-35. The backups: ProgramData's stays as a recovery root, the others go once they prove
    // to be the product's.
    roots.Commit();

    // 36. The user's Pie64 data comes back into the new data directory.
    const bool preserved = !pie64.restored;
    if (!RestorePie64BeforeEngineCompletes(pie64)) {
      pie64_guard.Disarm();
      staging.RemoveNow();
      HandOverJournal();
      machine_lock.Release();
      ReportFinish(*this, false,
                   "The Engine was installed, but the preserved Pie64 data could "
                   "not be restored. Recovery copy: " +
                       ToUtf8(pie64.recovery_path) + ".");
      return;
    }
    if (preserved && !SecureProgramDataRoot(*this)) {
      ReportLog(*this, "Warning: Pie64 was restored, but its runtime permissions need repair.");
    }
  } catch (const std::exception& error) {
    return fail_committed("The Engine was committed, but Setup stopped unexpectedly (" +
                          std::string(error.what()) +
                          "). Run Setup again to finish the "
                          "installation.");
  }
  EndJournal();
  pie64_guard.Disarm();
  machine_lock.Release();
  staging.RemoveNow();
  ReportLog(*this, "[+] Vellmora v3 Engine installed from the personalized direct package.");
  ReportFinish(*this, true, "Vellmora v3 Engine installation completed.");
}

}  // namespace vellmora
