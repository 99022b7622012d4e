#pragma once
// The proof that a package is the one its release was built with, made on the private staged
// copy before anything reads the package's listing: a package from a mirror, or from a folder
// that others can write, must not get the chance to run the Engine's programs as administrator
// unless its bytes are exactly the release's. A build that pins no digests
// (src/base/package_digests.h) accepts every package here and says so once per operation.

#include <string>

#include "platform/types.h"

namespace vellmora {

class InstallerEngine;

// The line of a build without digests: any package that passes the other checks is accepted.
// Nothing for a pinned build.
void LogUnpinnedPackages(InstallerEngine& engine);

// True when the build pins nothing (the file is not read) or the SHA-256 of archive equals
// expected_digest. On false one "[-] " log line says why and *failure holds the operation's
// failure text. label names the package in both ("Vellmora Engine package").
bool ProvePackageOrigin(InstallerEngine& engine, const std::string& expected_digest,
                        const platform::Path& archive, const std::string& label,
                        std::string* failure);

}  // namespace vellmora
