#pragma once
// Deployment tools take a product key for an installation, so an empty one must not outlive the
// product: once nothing is left in it (after an uninstall, or after a first installation that
// failed before it wrote anything), the product key goes, and then the vendor's key when nothing
// of another product is in it. A key that holds anything stays. Only a process that holds the
// machine operation lock calls this: every value of the product key is written under that lock,
// and what is written without it (the staging records) are sub-keys, which the deletion refuses
// to take along.

#include "base/registry_access.h"

namespace vellmora {

// 0, or the error of a deletion that failed (with its "REGISTRY FAILURE: " line); a key that is
// not empty or not there is no failure.
platform::Win32Error RemoveEmptyProductKeys(RegistryRoot root);

}  // namespace vellmora
