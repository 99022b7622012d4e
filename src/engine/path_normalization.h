#pragma once
// Moves a staged Engine into the private namespace: the runtime library, host configuration and
// instance metadata under their new names, then every configuration and PE file of the three
// staged roots rewritten through the PathMapping.

#include <string>
#include <string_view>
#include <vector>

#include "base/byte_pattern_set.h"
#include "base/rewrite_windows.h"
#include "platform/types.h"

namespace vellmora {

class InstallerEngine;

// A later step that rewrites some files of the program root again, handed their normalised bytes
// in normalisation's own read of them, so that each such file is read and written once for both.
// The step must judge only from those bytes and leave what it found for when it runs; it cannot
// fail normalisation.
class NormalizedFileFollowUp {
 public:
  enum class Outcome {
    kUnchanged,  // the bytes are as they were handed over
    kChanged,    // the bytes are what the file is to hold
    kDeclined,   // the file is left to the step itself (the bytes may be spoiled)
  };
  virtual ~NormalizedFileFollowUp() = default;
  // Whether the file of this listed name, directly in the program root, is one of the step's.
  virtual bool Takes(const std::wstring& name) const = 0;
  // Appends every place in bytes (the file as read) where one of texts stands, as texts.FindAll
  // over all of them would find them; the step may look for its own strings in the same pass.
  virtual void Scan(const std::wstring& /*name*/, std::string_view bytes,
                    const BytePatternSet& texts, std::vector<BytePatternSet::Match>* matches) {
    texts.FindAll(bytes, 0, bytes.size(), matches);
  }
  // changed holds every byte that may differ from those Scan was last given for this name.
  virtual Outcome Rewrite(const std::wstring& name, std::string* bytes,
                          const std::vector<ByteRange>& changed) = 0;
  // Looks at the bytes the last Rewrite left for the file (unless it declined), on another thread
  // while they are being written: it may only read them and the step's own state, which nothing
  // else touches until Stored.
  virtual void Check(const std::wstring& /*name*/, std::string_view /*bytes*/) {}
  // What became of the last Rewrite's bytes, unless it declined: stored true when they are now the
  // file's, false when their write failed and left the file as it was.
  virtual void Stored(const std::wstring& name, bool stored) = 0;
};

// PF, PD and LA are the staged ProgramFiles, ProgramData and LocalAppData roots; the mapping comes
// from the engine's InstallPaths. A changed file is switched in atomically, an unchanged one is
// never written. A PE file in which a length-changing text occurs is refused, and so is a reparse
// point anywhere in the walked trees. One log line on failure.
// follow_up, when given, gets the files of the program root it takes (see above); a file it
// declines is read again and normalised alone.
bool NormalizeEnginePaths(InstallerEngine& engine, const platform::Path& staged_program_files,
                          const platform::Path& staged_program_data,
                          const platform::Path& staged_local_app_data,
                          NormalizedFileFollowUp* follow_up = nullptr);

// True when enabled and target, relative to root, is one of the legacy copies and retained
// manifests that normalisation leaves as they are ("pellucador.conf",
// "installed-engine-package-manifest.json", Engine\UserData\QorMetaData.json,
// Engine\Pie64\installed-instance-package-manifest.json), compared without regard to case.
bool IsEndpointProtectedTarget(bool enabled, const platform::Path& root,
                               const platform::Path& target);

}  // namespace vellmora
