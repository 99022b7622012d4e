#pragma once
// Where the full installation takes its two packages from. Without "--package-source" they come
// from the product's package host (the compiled-in URLs). The option names, for offline installs,
// mirrors and tests, either a folder that holds both packages under their published names, or
// an https URL under which both are published. A folder's packages are copied into the private
// staging directory and judged there exactly as downloads are: the checks and the extraction
// only ever read the copy, never a folder that a user may be able to write.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/types.h"

namespace vellmora {

class InstallerEngine;

struct PackageSource {
  enum class Kind { kPackageHost, kFolder, kHttpsUrl, kUnusable };
  Kind kind = Kind::kPackageHost;
  // The folder or the URL without a trailing separator; the text as given when unusable.
  std::wstring location;
};

// The source the option's text names (nothing given: the package host). An absolute folder path
// or an https URL with a host; anything else is unusable.
PackageSource ParsePackageSource(const std::optional<std::wstring>& option);

// One log line naming a source other than the package host.
void LogPackageSource(InstallerEngine& engine, const PackageSource& source);

// Puts the package published at published_url into target: downloaded from the package host or
// from under the source's URL, or copied from the source's folder; the progress moves through
// band_start..band_end. True when the complete file is at target; on false the reason is logged
// and nothing is left at target.
bool FetchPackage(InstallerEngine& engine, const PackageSource& source,
                  const std::wstring& published_url, const platform::Path& target,
                  float band_start, float band_end, const std::string& label);

// Copies the plain file source (a link is refused, never followed) to target in 1 MiB blocks,
// moving the progress through the band; the same promise as FetchPackage.
bool CopyPackageFile(InstallerEngine& engine, const platform::Path& source,
                     const platform::Path& target, float band_start, float band_end,
                     const std::string& label);

// The folder's package file is a plain file (a link or a directory is refused, never followed);
// its size when size is not null. False with the reason, one log line, in *failure.
bool InspectPackageFile(const platform::Path& source, std::uint64_t* size, std::string* failure);

// The file name a package is published under: the last component of its compiled-in URL.
std::wstring PublishedName(const std::wstring& published_url);

// Asks about the package published at published_url without fetching it: a HEAD request to the
// package host or under the source's URL (no body is read), or InspectPackageFile in the
// source's folder. True with the size (0 when a server reports none); false with the reason, one
// line, in *failure. Nothing is written anywhere.
bool ProbePackage(const PackageSource& source, const std::wstring& published_url,
                  std::uint64_t* size, std::string* failure);

}  // namespace vellmora
