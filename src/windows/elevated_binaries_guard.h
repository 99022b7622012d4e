#pragma once
// The product's programs run as administrator (regsvr32 on its libraries, its COM server when it
// registers itself or is activated) only from a folder that administrators alone can change.
// Otherwise an ordinary user could replace a program, or put a library beside it, and have that
// run elevated. An installation secured by an older access plan, or by none, may still be such a
// folder: its program directory gets the access plan once, and the proof is made again.

#include <vector>

#include "platform/types.h"

namespace vellmora {

class InstallerEngine;
using platform::Path;

// The proof, holding the program directory and the folders above it open without sharing
// deletion: while it lives nobody can rename or replace any of them, so the programs that run
// are the ones that were proven. Keep it until the last run from the directory has ended.
class ProvenProgramDirectory {
 public:
  explicit operator bool() const { return proven_; }

 private:
  friend ProvenProgramDirectory ProveProgramsRunAdministratorsOnly(InstallerEngine& engine,
                                                                   const Path& directory);
  bool proven_ = false;
  std::vector<platform::UniqueHandle> held_;
};

// Proven when directory is a real folder (no link) that only administrators may rename or
// replace, as every folder above it up to the drive root, and when it, every folder below it and
// every file there of a kind a run loads (programs, libraries, drivers, type libraries, manifests
// and redirection files) may be changed by administrators only (see administrator_only_access.h;
// a link among them never passes). When they may not and directory is the installation's program
// directory, SecureProgramFilesRoot runs and the proof is repeated. Otherwise not proven, after a
// log line naming what others may change: the caller then runs nothing from directory.
ProvenProgramDirectory ProveProgramsRunAdministratorsOnly(InstallerEngine& engine,
                                                          const Path& directory);

}  // namespace vellmora
