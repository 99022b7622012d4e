#pragma once
// The copies that make the placed instance's reset baseline and working definitions: a copy that
// the file system reported as done is trusted only when both files then show the same size,
// because a short baseline would be found only when the user resets the instance.

#include <string>

#include "platform/types.h"

namespace vellmora {

class InstallerEngine;

// Copies source over destination, up to 3 attempts 250 ms apart. On failure *error holds
// "<label> (Windows error <code>: <text>)." and one "Pie64 materialization failed: " line names
// both paths.
bool CopyFileVerified(InstallerEngine& engine, std::string* error, const platform::Path& source,
                      const platform::Path& destination, const std::string& label);

}  // namespace vellmora
