// The preflight's look at the two packages: where they would come from and how large they are,
// without downloading or copying a byte.

#include "base/path_helpers.h"
#include "base/text.h"
#include "package/http_request.h"
#include "package/package_source.h"

namespace vellmora {

bool ProbePackage(const PackageSource& source, const std::wstring& published_url,
                  std::uint64_t* size, std::string* failure) {
  *size = 0;
  std::wstring url = published_url;
  switch (source.kind) {
    case PackageSource::Kind::kPackageHost:
      break;
    case PackageSource::Kind::kHttpsUrl:
      url = source.location + L"/" + PublishedName(published_url);
      break;
    case PackageSource::Kind::kFolder:
      return InspectPackageFile(JoinPath(source.location, PublishedName(published_url)), size,
                                failure);
    case PackageSource::Kind::kUnusable:
      *failure = "the package source \"" + ToUtf8(source.location) +
                 "\" is neither an absolute folder nor an https URL.";
      return false;
  }
  HttpResponse response;
  std::string last_line;
  if (!OpenHttpResponse(url, L"HEAD", &response,
                        [&last_line](const std::string& line) { last_line = line; })) {
    *failure = last_line;
    return false;
  }
  *size = response.reported_bytes;
  return true;
}

}  // namespace vellmora
