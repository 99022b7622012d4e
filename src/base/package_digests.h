#pragma once
// The SHA-256 of the two packages of this installer's release. A release build carries them,
// given at build time as the signing certificate is (cmake/release_package_digests.cmake), and
// then accepts no other package, wherever it came from: the package host, a mirror or a folder.
// A build made without them (tests, the demo) accepts any package that passes the other checks,
// and says so.

#include <string>

namespace vellmora {

struct PackageDigests {
  std::string engine;    // 64 lower-case hexadecimal digits, or empty
  std::string instance;  // likewise

  bool pinned() const { return !engine.empty() && !instance.empty(); }
};

// What this build was given; both empty when it was given nothing.
PackageDigests BuildPackageDigests();

}  // namespace vellmora
