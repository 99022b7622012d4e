/*
 * Returns the build-time engine and instance package digests, in that order.
 */
#include "base/package_digests.h"

#include "base/release_package_digests.h"

namespace vellmora {

PackageDigests BuildPackageDigests() {
  return {VELLMORA_ENGINE_PACKAGE_SHA256, VELLMORA_INSTANCE_PACKAGE_SHA256};
}

}  // namespace vellmora
