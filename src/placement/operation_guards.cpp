#include "placement/operation_guards.h"

#include "base/install_log.h"
#include "base/installer_engine.h"
#include "base/text.h"
#include "placement/staging_directory.h"

namespace vellmora {
namespace {

// A destructor's last word: even a failed log write must not end the process.
void LogQuietly(const std::string& line) noexcept {
  try {
    WriteDiagnostic(line);
  } catch (...) {
  }
}

}  // namespace

StagingDirectoryGuard::~StagingDirectoryGuard() {
  try {
    RemoveNow();
  } catch (...) {
    // Unwinding already: the staging directory's path is in the log from its creation.
    LogQuietly("Warning: the staging directory could not be removed while unwinding.");
  }
}

void StagingDirectoryGuard::RemoveNow() {
  if (path_.empty()) return;
  const std::wstring path = std::move(path_);
  path_.clear();
  RemoveStagingDirectory(path);
}

ChainedStepsGuard::~ChainedStepsGuard() { engine_.SetChained(false); }

Pie64RestoreGuard::~Pie64RestoreGuard() {
  if (!armed_ || state_.restored) return;
  try {
    restore_(state_);
  } catch (...) {
    LogQuietly("CRITICAL: automatic Pie64 recovery failed while unwinding. Recovery directory: " +
               ToUtf8(state_.recovery_path) + ".");
  }
}

}  // namespace vellmora
