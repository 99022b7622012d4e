/*
 * Proves a staged package by hashing the whole file with a progress callback and comparing the hex
 * digest with the expected one. A build without pinned digests skips the hash and accepts. A
 * failure logs one line and leaves the caller a failure text.
 */
#include "package/package_origin.h"

#include <cstdint>
#include <functional>

#include "base/file_sha256.h"
#include "base/installer_engine.h"
#include "base/progress_report.h"

namespace vellmora {
namespace {

constexpr std::uint64_t kMiB = 1048576;
// Smaller packages are read in well under a second: a progress line would only be noise.
constexpr std::uint64_t kProgressFromBytes = 64 * kMiB;

// "[*] <label> SHA-256: N%." at each quarter of a large package.
class DigestProgressLines {
 public:
  DigestProgressLines(InstallerEngine& engine, const std::string& label)
      : engine_(engine), label_(label) {}

  // Marks are 25, 50 and 75, and one call can log several when a read jumps. For example, going
  // from 0 to 60% of a 100 MiB package logs 25% and 50% together. 100% is never logged, and
  // packages under 64 MiB log nothing.
  void operator()(std::uint64_t read, std::uint64_t size) {
    if (size < kProgressFromBytes) return;
    const std::uint64_t percent = read * 100 / size;
    while (next_mark_ < 100 && percent >= next_mark_) {
      ReportLog(engine_, "[*] " + label_ + " SHA-256: " + std::to_string(next_mark_) + "%.");
      next_mark_ += 25;
    }
  }

 private:
  InstallerEngine& engine_;
  // Refers to the caller's string, so the object must not outlive label.
  const std::string& label_;
  std::uint64_t next_mark_ = 25;
};

}  // namespace

void LogUnpinnedPackages(InstallerEngine& engine) {
  if (engine.package_digests.pinned()) return;
  ReportLog(engine,
            "[*] This build carries no release package digests: any package that passes the "
            "listing and manifest checks is accepted.");
}

bool ProvePackageOrigin(InstallerEngine& engine, const std::string& expected_digest,
                        const platform::Path& archive, const std::string& label,
                        std::string* failure) {
  if (!engine.package_digests.pinned()) return true;
  ReportLog(engine, "[*] Proving that the " + label + " is this release's (SHA-256)...");
  DigestProgressLines lines(engine, label);
  Sha256Digest digest;
  // std::ref passes this object rather than a copy, so next_mark_ carries over from one callback
  // to the next.
  if (platform::Win32Error error = Sha256OfFile(archive, &digest, std::ref(lines))) {
    ReportLog(engine, "[-] The SHA-256 of the " + label + " could not be computed (Windows error " +
                          std::to_string(error) + ").");
    *failure = "The " + label + " could not be proven to be this release's.";
    return false;
  }
  const std::string actual = DigestHex(digest);
  // An exact string comparison: expected_digest must use the same hex spelling that DigestHex
  // produces.
  if (actual != expected_digest) {
    ReportLog(engine, "[-] The " + label + " is refused before its listing is read: its SHA-256 " +
                          actual + " is not this release's " + expected_digest + ".");
    *failure = "The " + label +
               " is not the one this installer's release was built for (its SHA-256 differs); "
               "it was refused before anything in it was read.";
    return false;
  }
  ReportLog(engine, "[+] The " + label + " is this release's (SHA-256 " + actual + ").");
  return true;
}

}  // namespace vellmora
