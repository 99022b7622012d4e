/*
 * Personalizes each staged Engine COM binary in kEngineComBinaries, renames the server to its
 * private name and validates the result. ComIsolationInNormalization lets a normalization pass do
 * the personalization while it already holds each file's bytes. For one name, Scan prescans,
 * Rewrite personalizes the bytes and caches the result per binary, Check records validation
 * findings on the bytes that will be written, and Stored marks a failed write.
 * IsolateEngineComIdentity then reuses those cached results and findings when the staged directory
 * matches, and otherwise reads each binary itself. The rename comes only after every binary has
 * passed, and the validation comes after it.
 */
#include "engine/engine_com_isolation.h"

#include <iterator>
#include <string>

#include "base/install_log.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/progress_report.h"
#include "base/system_errors.h"
#include "base/text.h"
#include "platform/files.h"
#include "windows/com_class_paths.h"
#include "windows/engine_binary_personalization.h"
#include "windows/private_com_validation.h"

namespace vellmora {
namespace {

// The package's COM server, which the isolation renames to kPrivateServerFile.
constexpr const wchar_t* kOriginalServerFile = L"KolvSVC.exe";

// Logs the line and returns false, so a caller can end with one return.
bool Fail(InstallerEngine& engine, const std::string& line) {
  ReportLog(engine, line);
  return false;
}

bool IsNotFound(platform::Win32Error error) {
  return error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
}

// One past the last table index: IndexOf's answer for a name outside the table.
constexpr std::size_t kNoBinary = std::size(kEngineComBinaries);

// Case-insensitive, linear over the table; the first match wins.
std::size_t IndexOf(const std::wstring& name) {
  for (std::size_t index = 0; index < kNoBinary; ++index) {
    if (EqualsIgnoringCase(name, kEngineComBinaries[index].name)) return index;
  }
  return kNoBinary;
}

// The name the validation reads a binary under once the server has its private name.
std::wstring ValidatedName(const wchar_t* name) {
  // An exact comparison: only the server's name changes, every other binary is validated under its
  // own.
  return std::wstring(name) == kOriginalServerFile ? kPrivateServerFile : name;
}

}  // namespace

bool ComIsolationInNormalization::Takes(const std::wstring& name) const {
  return IndexOf(name) != kNoBinary;
}

void ComIsolationInNormalization::Scan(const std::wstring& name, std::string_view bytes,
                                       const BytePatternSet& texts,
                                       std::vector<BytePatternSet::Match>* matches) {
  // The joint set is built once per text set, known by its address, and reused by every later Scan
  // with that set.
  if (joint_ == nullptr || joint_texts_ != &texts) {
    joint_ = std::make_unique<BytePatternSet>(PrescanSet(texts));
    joint_texts_ = &texts;
  }
  PrescanEngineBinary(bytes, texts, *joint_, &prescan_, matches);
  // Remembered so that Rewrite uses the prescan only for the same file.
  prescanned_ = name;
}

NormalizedFileFollowUp::Outcome ComIsolationInNormalization::Rewrite(
    const std::wstring& name, std::string* bytes, const std::vector<ByteRange>& changed) {
  // Cleared at once, so a later Rewrite of another file never picks up this file's prescan.
  const bool prescanned = !prescanned_.empty() && EqualsIgnoringCase(prescanned_, name);
  prescanned_.clear();
  // Check validates only the file the last Rewrite accepted.
  to_check_.reset();
  const std::size_t index = IndexOf(name);
  if (index == kNoBinary) return Outcome::kDeclined;
  // Dropped before personalizing, so a declined rewrite leaves no stale result for
  // IsolateEngineComIdentity to reuse; that binary is then read from disk.
  results_[index].reset();
  const EngineComBinary& binary = kEngineComBinaries[index];
  prescan_.changed = changed;
  PersonalizationResult result =
      PersonalizeEngineBinaryBytes(binary.name, bytes, nullptr, prescanned ? &prescan_ : nullptr);
  // A failure is met again, and reported, when the isolation reads the file itself; bytes changed
  // in memory that are not to be written cannot stand for the file.
  if (!result.succeeded || (result.bytes_changed && result.replacements == 0)) {
    return Outcome::kDeclined;
  }
  // Only a binary that passes is ever validated, and only if every binary passes.
  to_check_ = index;
  // kChanged when identities were replaced, kUnchanged when the binary passed with none.
  const bool replaced = result.replacements > 0;
  results_[index] = std::move(result);
  return replaced ? Outcome::kChanged : Outcome::kUnchanged;
}

void ComIsolationInNormalization::Check(const std::wstring& name, std::string_view bytes) {
  const std::size_t index = IndexOf(name);
  if (!to_check_ || *to_check_ != index) return;
  to_check_.reset();
  // Recorded under the private server name, since the validation runs after the rename.
  findings_.Record(engine_dir_, ValidatedName(kEngineComBinaries[index].name), bytes);
}

// With no cached result, nothing changes; a write that failed after a successful Rewrite turns the
// cached result into a failure, which IsolateEngineComIdentity reports.
void ComIsolationInNormalization::Stored(const std::wstring& name, bool stored) {
  const std::size_t index = IndexOf(name);
  // The isolation's own write would have failed the same way: it reports the binary as it would
  // have then.
  if (index != kNoBinary && !stored && results_[index]) results_[index]->succeeded = false;
}

bool IsolateEngineComIdentity(InstallerEngine& engine, const platform::Path& staged_engine_dir,
                              float progress_start, float progress_end,
                              const ComIsolationInNormalization* in_normalization) {
  // Cached results apply only to the same staged directory; otherwise every binary is read anew.
  if (in_normalization != nullptr && in_normalization->engine_dir_ != staged_engine_dir) {
    in_normalization = nullptr;
  }
  PrivateComFindings findings =
      in_normalization != nullptr ? in_normalization->findings_ : PrivateComFindings{};
  const platform::Path server = JoinPath(staged_engine_dir, kOriginalServerFile);
  const platform::Path private_server = JoinPath(staged_engine_dir, kPrivateServerFile);
  platform::FileStatus status;
  // A package that already holds the private name is refused before any binary is touched.
  if (platform::GetFileStatus(private_server, &status) == platform::kErrorSuccess) {
    return Fail(engine, "The staged Engine already contains a private COM server name; refusing "
                        "an ambiguous package.");
  }
  const std::size_t count = std::size(kEngineComBinaries);
  const float span = progress_end - progress_start;
  std::size_t isolated = 0;
  std::size_t total = 0;
  std::string buffer;
  for (std::size_t index = 0; index < count; ++index) {
    const EngineComBinary& binary = kEngineComBinaries[index];
    const platform::Path path = JoinPath(staged_engine_dir, binary.name);
    const platform::Win32Error error = platform::GetFileStatus(path, &status);
    // A missing binary is allowed unless it is required; any other status error throws.
    if (error != platform::kErrorSuccess && !IsNotFound(error)) {
      throw FileSystemError("Query the status of a staged COM component", path, error);
    }
    // A directory or reparse point under a binary's name is treated as missing.
    const bool regular =
        error == platform::kErrorSuccess &&
        (status.attributes & (platform::kAttributeDirectory | platform::kAttributeReparsePoint)) == 0;
    if (regular) {
      ReportStage(engine, "Preparing the Vellmora Engine",
                  "Isolating COM in " + ToUtf8(binary.name) + "...");
      PersonalizationResult result;
      if (in_normalization != nullptr && in_normalization->results_[index]) {
        result = *in_normalization->results_[index];
        if (!result.diagnostic.empty()) WriteDiagnostic(result.diagnostic);
      } else {
        // Progress for one binary spans index to index + 1 of count: with start 0.2, end 0.6,
        // count 4, index 1 and fraction 0.5, it is 0.2 + 0.4 × 1.5 / 4 = 0.35.
        result = PersonalizeEngineBinary(path, [&](double fraction) {
          engine.SetProgress(progress_start +
                             span * static_cast<float>((static_cast<double>(index) + fraction) /
                                                       static_cast<double>(count)));
        }, &buffer);
        // Written from the buffer: it holds the file's bytes.
        if (result.succeeded && result.replacements > 0) {
          findings.Record(staged_engine_dir, ValidatedName(binary.name), buffer);
        }
      }
      // The result must also be a PE image.
      if (!result.succeeded || !result.pe_image) {
        return Fail(engine, "The staged Engine COM component could not be personalized: " +
                                ToUtf8(path) + ".");
      }
      // Only required binaries must hold at least one replacement; optional ones may pass with
      // none.
      if (binary.required && result.replacements == 0) {
        return Fail(engine, "The staged Engine COM component lacks the expected source identity: " +
                                ToUtf8(path) + ".");
      }
      total += result.replacements;
      ++isolated;
    } else if (binary.required) {
      return Fail(engine, "The staged Engine is missing a COM component: " + ToUtf8(path) + ".");
    }
    // Advanced after each table entry, absent optional binaries included, so progress reaches
    // progress_end.
    engine.SetProgress(progress_start + span * static_cast<float>(index + 1) /
                                            static_cast<float>(count));
  }
  // Nothing was replaced in any binary: the rename is never attempted.
  if (total == 0) return Fail(engine, "The Engine package contains no COM identity to isolate.");
  // Comes only after every binary has passed, so a failure above leaves the server under its
  // original name.
  const platform::Win32Error renamed = platform::MoveFileExW(server, private_server, 0);
  if (renamed != platform::kErrorSuccess) {
    return Fail(engine, "The staged COM server could not be renamed: " + SystemErrorText(renamed) +
                            ".");
  }
  std::string error;
  // The findings carry what was recorded from the written bytes, whether by normalization or by
  // the loop above.
  if (!ValidatePrivateComIdentity(staged_engine_dir, &error, &findings)) {
    return Fail(engine, "The staged COM identity did not pass validation: " + error);
  }
  ReportLog(engine, "[+] Isolated staged COM identity across " + std::to_string(isolated) +
                        " binaries (" + std::to_string(total) + " replacements).");
  return true;
}

}  // namespace vellmora
