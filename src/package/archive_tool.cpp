/*
 * Puts the embedded archive tool's files and a downloaded package into a staging directory.
 * WriteResourceToFile copies one raw-data resource of the installer's own module to disk.
 * WriteArchiveToolFiles does this for the tool, its library and its licence, and StagePackageFile
 * moves or copies the package into place.
 */
#include "package/archive_tool.h"

#include <utility>

#include "base/file_helpers.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "platform/files.h"
#include "platform/resources.h"

namespace vellmora {

bool WriteResourceToFile(InstallerEngine& /*engine*/, int resource_id, const std::wstring& target) {
  const void* data = nullptr;
  std::uint32_t size = 0;
  // A negative id is refused before it is cast to an unsigned resource number.
  if (resource_id < 0 ||
      platform::LoadOwnResource(platform::kResourceTypeRawData,
                                static_cast<std::uint32_t>(resource_id), &data,
                                &size) != platform::kErrorSuccess ||
      !data || size == 0) {
    return false;
  }
  platform::UniqueHandle file;
  if (platform::CreateFileW(target, platform::kGenericWrite, 0, platform::kCreateAlways,
                            platform::kAttributeNormal, &file) != platform::kErrorSuccess) {
    return false;
  }
  std::uint32_t written = 0;
  // A short write counts as a failure even when WriteFile itself reports success.
  return platform::WriteFile(file.Get(), data, size, &written) == platform::kErrorSuccess &&
         written == size;
}

bool WriteArchiveToolFiles(InstallerEngine& engine, const std::wstring& staging_dir) {
  const std::pair<int, const wchar_t*> files[] = {
      {kArchiveToolResource, kArchiveToolFileName},
      {kArchiveLibraryResource, kArchiveLibraryFileName},
      {kArchiveLicenceResource, kArchiveLicenceFileName}};
  for (const auto& [resource, name] : files) {
    // The first failure stops the loop, and files already written stay in place.
    if (!WriteResourceToFile(engine, resource, JoinPath(staging_dir, name))) return false;
  }
  return true;
}

bool StagePackageFile(const std::wstring& package, const std::wstring& staged) {
  if (platform::MoveFileExW(package, staged,
                            platform::kMoveReplaceExisting | platform::kMoveCopyAllowed) !=
          platform::kErrorSuccess &&
      platform::CopyFileW(package, staged, false) != platform::kErrorSuccess) {
    return false;
  }
  platform::FileStatus status;
  // The staged file is refused if it turns out to be a directory or a reparse point.
  return platform::GetFileStatus(staged, &status) == platform::kErrorSuccess &&
         (status.attributes & (platform::kAttributeDirectory | platform::kAttributeReparsePoint)) ==
             0;
}

}  // namespace vellmora
