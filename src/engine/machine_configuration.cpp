/*
 * Turns the staged Engine data into this machine's configuration, and refreshes it before each
 * start. GenerateMachineConfiguration fills the profile tokens in the registry XML files, then
 * rewrites VellmoraOX.conf through HostConfig: it drops machine-specific lines, sets fresh GUIDs,
 * the date, the locale and empty account fields, then creates the Logs and Dumps folders.
 * PrepareHostConfigForStart reapplies the ADB and cloud settings shared through
 * SetServiceSettings, fills locale placeholders still in the file, and records the port in the
 * registry. Each failing step logs one line and makes its function return false.
 */
#include "engine/machine_configuration.h"

#include <cstdio>
#include <vector>

#include "base/file_helpers.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/plain_entries.h"
#include "base/product_registry_key.h"
#include "base/progress_report.h"
#include "base/registry_access.h"
#include "base/system_errors.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "engine/host_config.h"
#include "engine/path_mapping.h"
#include "platform/locale.h"
#include "platform/system.h"

namespace vellmora {
namespace {

constexpr const char* kFailurePrefix = "Machine-specific Engine configuration: ";
constexpr const char* kProfileToken = "__OSTREVIN_USERPROFILE__";
constexpr const char* kEscapedProfileToken = "__OSTREVIN_USERPROFILE_ESCAPED__";

// Lines starting with any of these prefixes are removed before new values are set. A prefix ending
// in '=' matches one key exactly; the others match a whole family of keys, such as every
// klv.qor_win_ key.
const std::vector<std::string> kMachineSpecificPrefixes = {
    "klv.qor_win_",
    "klv.ui_scale_factor=",
    "klv.microphone_device=",
    "klv.speaker_device=",
    "klv.media_folder=",
    "klv.status.sse4_available=",
    "klv.status.ssse3_available=",
    "klv.status.raw_mode=",
    "klv.raw_incompatible_cpu=",
    "klv.instance.Pie64.gl_win_",
    "klv.instance.Pie64.macro_win_",
    "klv.instance.Pie64.camera_",
    "klv.instance.Pie64.status.session_id=",
};

std::string InstallDate() {
  const platform::SystemTime now = platform::GetLocalTime();
  char text[32] = {};
  // Day first, then month, both zero-padded to two digits, then the year in four digits: day 5 of
  // month 3 gives "05/03/" followed by the year.
  const int written = std::snprintf(text, sizeof text, "%02u/%02u/%04u", unsigned{now.day},
                                    unsigned{now.month}, unsigned{now.year});
  return std::string(text, FormattedLength(written, sizeof text));
}

// The file helpers fail in Windows calls, which set no C runtime error number: the number the
// line carries is the Windows error of the call that failed.
std::string CrtFailure(const char* what, const platform::Path& path, platform::Win32Error error) {
  return std::string(kFailurePrefix) + what + " " + ToUtf8(path) + " (CRT error " +
         std::to_string(error) + ").";
}

// The settings that depend on this machine's ADB port and the cloud, shared by both operations.
void SetServiceSettings(HostConfig* config, int adb_port) {
  config->SetValue("klv.pellucador_cloud_url", kCloudEndpoint);
  config->SetValue("klv.enable_adb_access", "0");
  config->SetValue("klv.enable_adb_remote_access", "0");
  // The instance key and its status copy always get the same port, and both ADB access flags are
  // set to 0 on every call.
  config->SetValue("klv.instance.Pie64.adb_port", std::to_string(adb_port));
  config->SetValue("klv.instance.Pie64.status.adb_port", std::to_string(adb_port));
}

// The profile tokens of one machine registry file; the values are XML-escaped, since a profile
// folder may be named C:\Users\Ana&Bia.
bool FillProfileTokens(InstallerEngine& engine, const platform::Path& path) {
  std::string text;
  platform::Win32Error error = platform::kErrorSuccess;
  if (!ReadWholeFile(path, &text, &error)) {
    ReportLog(engine, CrtFailure("could not read", path, error));
    return false;
  }
  const std::string profile = ToUtf8(engine.paths.user_profile);
  // The plain token gets the escaped profile. The _ESCAPED_ token gets backslashes doubled first
  // and XML escaping after, so C:\Users\Ana&Bia becomes C:\\Users\\Ana&amp;Bia.
  ReplaceAllOccurrences(&text, kProfileToken, EscapeXml(profile));
  ReplaceAllOccurrences(&text, kEscapedProfileToken, EscapeXml(EscapeBackslashes(profile)));
  if (!ReplaceFileAtomically(path, text, &error)) {
    ReportLog(engine, CrtFailure("could not save", path, error));
    return false;
  }
  return true;
}

}  // namespace

UserLocale DetermineUserLocale() {
  // Both fields fall back to en-US and US when the default locale name cannot be read or is empty.
  // When only the country lookup fails, the locale read is kept and the country stays US.
  UserLocale result{"en-US", "US"};
  std::wstring locale;
  if (platform::GetUserDefaultLocaleName(&locale) != platform::kErrorSuccess || locale.empty()) {
    return result;
  }
  result.locale = ToUtf8(locale);
  std::wstring country;
  if (platform::GetLocaleCountryName(locale, &country) == platform::kErrorSuccess &&
      !country.empty()) {
    result.country = ToUtf8(country);
  }
  return result;
}

bool GenerateMachineConfiguration(InstallerEngine& engine, const platform::Path& staged_data_root,
                                  std::string* machine_id, std::string* version_machine_id) {
  // Four independent GUIDs are made here; klv.guid and klv.machine_id below both take the first
  // one.
  const std::string machine = ToUtf8(NewGuidString(false));
  const std::string version_machine = ToUtf8(NewGuidString(false));
  const std::string install = ToUtf8(NewGuidString(false));
  const std::string launcher = ToUtf8(NewGuidString(false));
  *machine_id = machine;
  *version_machine_id = version_machine;
  // The two outputs are written before this check, so the caller gets them even when false is
  // returned with one of them empty.
  if (machine.empty() || version_machine.empty() || install.empty() || launcher.empty()) {
    ReportLog(engine, std::string(kFailurePrefix) +
                          "Windows could not generate one or more installation GUIDs.");
    return false;
  }

  // The -prev copy is handled like the main file. A missing file is passed over, but a present one
  // that cannot be read or saved stops the whole generation.
  for (const wchar_t* name : {L"Engine\\Manager\\KolvGlobal.xml",
                              L"Engine\\Manager\\KolvGlobal.xml-prev"}) {
    const platform::Path path = JoinPath(staged_data_root, name);
    if (IsPlainFile(path) && !FillProfileTokens(engine, path)) return false;
  }

  const platform::Path config_path = JoinPath(staged_data_root, L"VellmoraOX.conf");
  std::string text;
  platform::Win32Error file_error = platform::kErrorSuccess;
  if (!ReadWholeFile(config_path, &text, &file_error)) {
    ReportLog(engine, CrtFailure("could not read", config_path, file_error));
    return false;
  }
  HostConfig config(std::move(text));
  config.RemoveLinesWithPrefixes(kMachineSpecificPrefixes);
  // The conf file is not XML, so it takes the profile path unescaped, after the machine-specific
  // lines are gone and before the fresh values are set.
  config.ReplaceAll(kProfileToken, ToUtf8(engine.paths.user_profile));
  const UserLocale locale = DetermineUserLocale();
  config.SetValue("klv.guid", machine);
  config.SetValue("klv.machine_id", machine);
  config.SetValue("klv.install_id", install);
  config.SetValue("klv.launcher_guid", launcher);
  config.SetValue("klv.version_machine_id", version_machine);
  config.SetValue("klv.install_date", InstallDate());
  config.SetValue("klv.locale", locale.locale);
  config.SetValue("klv.country", locale.country);
  for (const char* signed_out : {"klv.pellucador_account_id", "klv.token", "klv.refresh_token",
                                 "klv.zimra_email", "klv.zimra_userId", "klv.zimra_username"}) {
    // These account keys are given empty values rather than being taken out of the file.
    config.SetValue(signed_out, "");
  }
  SetServiceSettings(&config, engine.adb_port);
  config.SetValue("klv.instance.Pie64.display_name", "Vellmora");
  if (!ReplaceFileAtomically(config_path, config.Text(), &file_error)) {
    ReportLog(engine, CrtFailure("could not save", config_path, file_error));
    return false;
  }

  // The folders are created only after the configuration has been saved, so a failure here leaves
  // a saved conf behind.
  for (const wchar_t* name : {L"Logs", L"Dumps"}) {
    const platform::Path path = JoinPath(staged_data_root, name);
    const platform::Win32Error error = CreateDirectoryWithParents(path);
    if (error != platform::kErrorSuccess) {
      ReportLog(engine, std::string(kFailurePrefix) + "could not create " + ToUtf8(path) +
                            " (Windows error " + std::to_string(error) + ": " +
                            SystemErrorText(error) + ").");
      return false;
    }
  }
  ReportLog(engine, "[+] Emulator paths and files generated successfully.");
  return true;
}

bool PrepareHostConfigForStart(InstallerEngine& engine) {
  const platform::Path path = JoinPath(engine.paths.DataDir(), L"VellmoraOX.conf");
  std::string text;
  // This ReadWholeFile overload reports no error code, so the log line carries none.
  if (!ReadWholeFile(path, &text)) {
    ReportLog(engine, "Could not read VellmoraOX.conf before starting Pie64.");
    return false;
  }
  HostConfig config(text);
  SetServiceSettings(&config, engine.adb_port);
  // The locale is looked up only while a placeholder remains in the text read; otherwise the
  // stored locale and country are kept.
  if (text.find("__VLM_LOCALE__") != std::string::npos ||
      text.find("__VLM_COUNTRY__") != std::string::npos) {
    const UserLocale locale = DetermineUserLocale();
    config.SetValue("klv.locale", locale.locale);
    config.SetValue("klv.country", locale.country);
  }
  // A failed registry write is reported by the helper and does not stop the start.
  WriteRegistryDword(RegistryRoot::kLocalMachine, kProductKey, L"AdbPort",
                     static_cast<std::uint32_t>(engine.adb_port));
  // The file is rewritten only when the settings changed its text, so a conf that already holds
  // them is left alone. The registry write above happens either way, before this save.
  if (config.Text() != text && !ReplaceFileAtomically(path, config.Text())) {
    ReportLog(engine, "Could not preserve the device-profile service configuration before "
                      "starting Pie64.");
    return false;
  }
  return true;
}

}  // namespace vellmora
