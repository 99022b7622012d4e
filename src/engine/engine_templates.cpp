/*
 * Makes the live configuration files of a staged ProgramData root by copying each template beside
 * it under its final name, in table order, stopping at the first copy that fails. The
 * KolvGlobal.xml template is copied twice, once to the file and once to its "-prev" copy. A
 * failure leaves a one-line reason in the caller's error text and writes a fuller log line naming
 * both paths.
 */
#include "engine/engine_templates.h"

#include "base/file_helpers.h"
#include "base/path_helpers.h"
#include "base/plain_entries.h"
#include "base/progress_report.h"
#include "base/system_errors.h"
#include "base/text.h"

namespace vellmora {
namespace {

struct TemplateRow {
  const wchar_t* source;
  const wchar_t* destination;
  const char* label;
};
constexpr TemplateRow kTemplates[] = {
    {L"pellucador.conf.template", L"VellmoraOX.conf", "VellmoraOX.conf"},
    {L"Engine\\Manager\\KolvGlobal.xml.template", L"Engine\\Manager\\KolvGlobal.xml",
     "KolvGlobal.xml"},
    {L"Engine\\Manager\\KolvGlobal.xml.template", L"Engine\\Manager\\KolvGlobal.xml-prev",
     "KolvGlobal.xml-prev"},
    {L"Engine\\UserData\\QorMetaData.template.json", L"Engine\\UserData\\VlmMetaData.json",
     "VlmMetaData.json"},
};

}  // namespace

bool MaterializeStagedTemplate(const platform::Path& source, const platform::Path& destination,
                               const std::string& label, std::string* error_text,
                               InstallerEngine& engine) {
  platform::Win32Error error = platform::kErrorSuccess;
  // A copy counts only when the destination also passes the plain-file check given here.
  if (CopyFileWithAttempts(
          source, destination, [&] { return IsPlainFile(destination); }, &error)) {
    return true;
  }
  // With no Windows error recorded, the failure is put down to that check and reported as error 2.
  const std::string detail = error != platform::kErrorSuccess
                                 ? std::to_string(error) + ": " + SystemErrorText(error)
                                 : "2: the destination disappeared after creation";
  *error_text = label + " (Windows error " + detail + ").";
  ReportLog(engine, "Staged template materialization failed: " + *error_text + " Source: " +
                        ToUtf8(source) + ". Destination: " + ToUtf8(destination) + ".");
  return false;
}

bool MaterializeEngineTemplates(const platform::Path& staged_data_root, std::string* error_text,
                                InstallerEngine& engine) {
  // Rows already copied stay when a later one fails, and error_text then holds only the failing
  // row's reason.
  for (const TemplateRow& row : kTemplates) {
    if (!MaterializeStagedTemplate(JoinPath(staged_data_root, row.source),
                                   JoinPath(staged_data_root, row.destination), row.label,
                                   error_text, engine)) {
      return false;
    }
  }
  return true;
}

}  // namespace vellmora
