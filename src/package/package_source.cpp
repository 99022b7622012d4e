/*
 * Turns the package-source option into a kind and a location, logs it, and fetches a package to
 * match. A package comes from its published URL, from a mirror URL with the published file name
 * appended, or by copying that file name out of a folder. The last '/' component of the published
 * URL is the package's name in every case.
 */
#include "package/package_source.h"

#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/progress_report.h"
#include "base/text.h"

namespace vellmora {
namespace {

constexpr const wchar_t* kHttpsScheme = L"https://";

bool IsUsableUrl(const std::wstring& url) {
  const std::wstring prefix = kHttpsScheme;
  if (!StartsWithIgnoringAsciiCase(url, prefix) || url.size() == prefix.size()) return false;
  if (url[prefix.size()] == L'/') return false;  // no host
  // The package names are appended as path components: a query or fragment would swallow them.
  for (wchar_t c : url) {
    // Control characters and space are refused along with the listed signs.
    if (c <= L' ' || c == L'?' || c == L'#' || c == L'"' || c == L'\\') return false;
  }
  return true;
}

std::wstring WithoutTrailing(std::wstring text, const std::wstring& separators) {
  while (!text.empty() && separators.find(text.back()) != std::wstring::npos) text.pop_back();
  return text;
}

}  // namespace

std::wstring PublishedName(const std::wstring& published_url) {
  // Without any '/', rfind gives npos and npos + 1 wraps to 0, so the whole string is the name.
  return published_url.substr(published_url.rfind(L'/') + 1);
}

PackageSource ParsePackageSource(const std::optional<std::wstring>& option) {
  if (!option) return {};
  const std::wstring text = TrimWhitespace(*option);
  if (StartsWithIgnoringAsciiCase(text, kHttpsScheme)) {
    // Trailing slashes are dropped so that appending "/" and a name gives exactly one separator.
    if (IsUsableUrl(text)) return {PackageSource::Kind::kHttpsUrl, WithoutTrailing(text, L"/")};
    return {PackageSource::Kind::kUnusable, text};
  }
  // Other schemes are refused even when the text also reads as an absolute path.
  if (text.find(L"://") == std::wstring::npos && IsAbsolutePath(text)) {
    // A drive root keeps its separator ("D:\").
    std::wstring folder = WithoutTrailing(text, L"\\/");
    // Example: "D:\" trims to "D:" and gets its separator back, while "D:\Packages\" becomes
    // "D:\Packages".
    if (folder.size() < text.size() && folder.size() == 2 && folder[1] == L':') folder += L'\\';
    return {PackageSource::Kind::kFolder, folder};
  }
  return {PackageSource::Kind::kUnusable, text};
}

void LogPackageSource(InstallerEngine& engine, const PackageSource& source) {
  switch (source.kind) {
    case PackageSource::Kind::kPackageHost:
      // The default host needs no log line.
      return;
    case PackageSource::Kind::kFolder:
      ReportLog(engine, "[*] Package source: the folder " + ToUtf8(source.location) +
                            " (both packages are copied into the staging directory first).");
      return;
    case PackageSource::Kind::kHttpsUrl:
      ReportLog(engine, "[*] Package source: " + ToUtf8(source.location) + ".");
      return;
    case PackageSource::Kind::kUnusable:
      ReportLog(engine, "[-] Package source \"" + ToUtf8(source.location) +
                            "\" is neither an absolute folder nor an https URL.");
      return;
  }
}

bool FetchPackage(InstallerEngine& engine, const PackageSource& source,
                  const std::wstring& published_url, const Path& target, float band_start,
                  float band_end, const std::string& label) {
  switch (source.kind) {
    case PackageSource::Kind::kPackageHost:
      return engine.DownloadFile(published_url, target, band_start, band_end, label);
    case PackageSource::Kind::kHttpsUrl:
      return engine.DownloadFile(source.location + L"/" + PublishedName(published_url), target,
                                 band_start, band_end, label);
    case PackageSource::Kind::kFolder:
      return CopyPackageFile(engine, JoinPath(source.location, PublishedName(published_url)),
                             target, band_start, band_end, label);
    case PackageSource::Kind::kUnusable:
      // An unusable source falls through to one log line and false.
      break;
  }
  ReportLog(engine, "No " + label + " can be fetched from the package source \"" +
                        ToUtf8(source.location) + "\".");
  return false;
}

}  // namespace vellmora
