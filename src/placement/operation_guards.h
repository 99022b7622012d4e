#pragma once
// Scope guards of the installation procedures. A procedure declares them in this order:
//
//   StagingDirectoryGuard staging(...);   // removed last
//   Pie64RestoreGuard pie64(...);         // restored second
//   EngineRoots roots(...);               // rolled back first (its own destructor)
//
// so that on any exit that skipped the procedure's own clean-up (an exception from a sub-step)
// the roots roll back first, then the preserved Pie64 data comes back into the restored data
// directory, then the staging directory with the packages and the archive tool goes. Each guard
// is disarmed explicitly by the path that did its work itself; a destructor never throws.

#include <string>

#include "placement/pie64_preservation.h"

namespace vellmora {

class StagingDirectoryGuard {
 public:
  StagingDirectoryGuard() = default;
  explicit StagingDirectoryGuard(std::wstring path) : path_(std::move(path)) {}
  ~StagingDirectoryGuard();
  StagingDirectoryGuard(const StagingDirectoryGuard&) = delete;
  StagingDirectoryGuard& operator=(const StagingDirectoryGuard&) = delete;

  // Takes charge of a staging directory created after the guard.
  void Adopt(std::wstring path) { path_ = std::move(path); }
  // Removes the staging directory now (when there is one) and disarms the guard.
  void RemoveNow();
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

class InstallerEngine;

// Clears the engine's chained flag on every exit of a pipeline that ran inner procedures in
// chained mode, so that no later finish keeps an ended operation busy.
class ChainedStepsGuard {
 public:
  explicit ChainedStepsGuard(InstallerEngine& engine) : engine_(engine) {}
  ~ChainedStepsGuard();
  ChainedStepsGuard(const ChainedStepsGuard&) = delete;
  ChainedStepsGuard& operator=(const ChainedStepsGuard&) = delete;

 private:
  InstallerEngine& engine_;
};

class Pie64RestoreGuard {
 public:
  using Restore = void (*)(Pie64RestoreState&);
  // restore runs on exit while the guard is armed and state.restored is false.
  Pie64RestoreGuard(Pie64RestoreState& state, Restore restore) : state_(state), restore_(restore) {}
  ~Pie64RestoreGuard();
  Pie64RestoreGuard(const Pie64RestoreGuard&) = delete;
  Pie64RestoreGuard& operator=(const Pie64RestoreGuard&) = delete;

  void Disarm() { armed_ = false; }

 private:
  Pie64RestoreState& state_;
  Restore restore_;
  bool armed_ = true;
};

}  // namespace vellmora
