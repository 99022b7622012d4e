#pragma once
// Gives a staged Engine the product's private COM identity before it is placed: every COM binary
// personalized, the server renamed "VLMServ.exe", and the result validated. A failure leaves the
// staging to the caller's rollback.

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "engine/path_normalization.h"
#include "platform/types.h"
#include "windows/engine_binary_personalization.h"
#include "windows/private_com_validation.h"

namespace vellmora {

class InstallerEngine;

struct EngineComBinary {
  const wchar_t* name;
  bool required;
};

// In processing order: ten COM components that must be present, then six optional programs.
inline constexpr EngineComBinary kEngineComBinaries[] = {
    {L"Vellmora.exe", true},          {L"KolvSVC.exe", true},
    {L"KolvC.dll", true},             {L"KolvProxyStub.dll", true},
    {L"RV-MultiInstanceManager.exe", true}, {L"KolvVMMgr.exe", true},
    {L"VBoxCAPI.dll", true},          {L"KolvTypeLib.dll", true},
    {L"VLCore.dll", true},            {L"RV-Common.dll", true},
    {L"RV-Bridge-Native.dll", false}, {L"RV-EnableHyperV.exe", false},
    {L"RV-DiskFormatCheck.exe", false}, {L"RV-Apn.dll", false},
    {L"RV-DiskCompaction.exe", false}, {L"RV-WerHandler2.dll", false},
};

class ComIsolationInNormalization;

// True when the staged Engine directory now carries a complete private identity. Moves the
// progress from progress_start to progress_end; one log line on failure, one on success. A file
// status that cannot be read raises FileSystemError. in_normalization, when given, holds what
// normalisation's read of the binaries found for this directory: those are not read again.
bool IsolateEngineComIdentity(InstallerEngine& engine, const platform::Path& staged_engine_dir,
                              float progress_start, float progress_end,
                              const ComIsolationInNormalization* in_normalization = nullptr);

// The COM binaries personalized within path normalisation's read of each, as the follow-up of
// NormalizeEnginePaths: a binary is read once and written once for both, and
// IsolateEngineComIdentity, given this, reports what was found for it in its own order and
// validates from the verdicts taken on the written bytes. Keeps one binary's bytes at a time (the
// normaliser's). A binary the personalization fails on is left to IsolateEngineComIdentity, which
// meets the failure again from the file.
class ComIsolationInNormalization final : public NormalizedFileFollowUp {
 public:
  explicit ComIsolationInNormalization(const platform::Path& staged_engine_dir)
      : engine_dir_(staged_engine_dir) {}

  bool Takes(const std::wstring& name) const override;
  // Normalisation's scan and the personalization's in one pass (see PrescanEngineBinary).
  void Scan(const std::wstring& name, std::string_view bytes, const BytePatternSet& texts,
            std::vector<BytePatternSet::Match>* matches) override;
  Outcome Rewrite(const std::wstring& name, std::string* bytes,
                  const std::vector<ByteRange>& changed) override;
  // The validation's verdict on the bytes Rewrite left, taken while they are written.
  void Check(const std::wstring& name, std::string_view bytes) override;
  void Stored(const std::wstring& name, bool stored) override;

 private:
  friend bool IsolateEngineComIdentity(InstallerEngine&, const platform::Path&, float, float,
                                       const ComIsolationInNormalization*);

  const platform::Path engine_dir_;
  // By the index of kEngineComBinaries.
  std::optional<PersonalizationResult> results_[std::size(kEngineComBinaries)];
  PrivateComFindings findings_;
  // The binary whose bytes Rewrite passed, for Check to record the verdict on.
  std::optional<std::size_t> to_check_;
  // The joint scan set, made for the texts it was first given; and what the last Scan found, for
  // the binary of that name.
  const BytePatternSet* joint_texts_ = nullptr;
  std::unique_ptr<BytePatternSet> joint_;
  std::wstring prescanned_;
  BinaryPrescan prescan_;
};

}  // namespace vellmora
