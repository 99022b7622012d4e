#include "base/held_folder_entries.h"

#include "base/file_helpers.h"
#include "platform/files.h"

namespace vellmora {
namespace {

bool Failed(platform::Win32Error failure, platform::Win32Error* error) {
  if (error) *error = failure;
  return false;
}

// The attributes of a plain file at name, for its replacement to keep; none for anything else
// (a link's or a folder's would be wrong on a file, and the rename refuses a folder anyway).
std::uint32_t AttributesToKeep(platform::RawHandle folder, const std::wstring& name) {
  platform::UniqueHandle existing;
  platform::FileStatus status;
  if (platform::OpenEntryInDirectory(folder, name, platform::kFileReadAttributes, &existing) !=
          platform::kErrorSuccess ||
      platform::GetFileStatusByHandle(existing.Get(), &status) != platform::kErrorSuccess ||
      (status.attributes &
       (platform::kAttributeDirectory | platform::kAttributeReparsePoint)) != 0) {
    return 0;
  }
  // Read-only would keep the temporary file from being deleted after a failure; a read-only
  // target refuses the rename itself, as it refuses a replacement by path.
  return status.attributes & ~platform::kAttributeReadOnly;
}

}  // namespace

platform::Win32Error DeleteEntryInFolder(platform::RawHandle folder, const std::wstring& name) {
  platform::UniqueHandle entry;
  const platform::Win32Error error = platform::OpenEntryInDirectory(
      folder, name, platform::kAccessDelete | platform::kFileReadAttributes, &entry);
  if (error == platform::kErrorFileNotFound) return platform::kErrorSuccess;
  if (error != platform::kErrorSuccess) return error;
  return platform::DeleteByHandle(entry.Get());
}

bool ReplaceFileInFolder(platform::RawHandle folder, const std::wstring& name,
                         const std::string& content, platform::Win32Error* error) {
  const std::wstring temporary = name + L".vellmora.tmp";
  platform::Win32Error failure = DeleteEntryInFolder(folder, temporary);
  if (failure != platform::kErrorSuccess) return Failed(failure, error);
  // Nobody else may write the new file while it is being filled. It is shared for deletion, so
  // that its own handle can delete it after a failure; whoever deletes or renames it meanwhile
  // only makes the replacement fail, since the rename moves this handle's file and no other.
  platform::UniqueHandle file;
  failure = platform::CreateFileInDirectory(
      folder, temporary.c_str(), platform::kGenericWrite | platform::kAccessDelete,
      platform::kShareRead | platform::kShareDelete, platform::kCreateNew,
      platform::kAttributeArchive, &file);
  if (failure != platform::kErrorSuccess) return Failed(failure, error);
  const std::uint32_t attributes = AttributesToKeep(folder, name);
  if (attributes != 0) failure = platform::SetFileAttributesByHandle(file.Get(), attributes);
  if (failure == platform::kErrorSuccess) failure = WriteAndFlush(file.Get(), content);
  if (failure == platform::kErrorSuccess) {
    failure = platform::RenameEntryByHandle(file.Get(), folder, name, true);
  }
  if (failure == platform::kErrorSuccess) return true;
  platform::DeleteByHandle(file.Get());
  return Failed(failure, error);
}

}  // namespace vellmora
