/*
 * Reads what identifies a file system entry through a handle of its own. Backup semantics and
 * opening the reparse point mean that a directory or a link is read as itself, not as its target.
 * ReadEntryIdentity also reads the owner's SID, which is why it opens the entry with read-control
 * access.
 */
#include "base/entry_identity.h"

#include "platform/security.h"

namespace vellmora {

platform::Win32Error ReadFileIdentity(const platform::Path& path, platform::FileIdentity* identity) {
  platform::UniqueHandle entry;
  // Read-attributes access is enough for the file identity.
  const platform::Win32Error error = platform::CreateFileW(
      path, platform::kFileReadAttributes, platform::kShareAll, platform::kOpenExisting,
      platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint, &entry);
  if (error != platform::kErrorSuccess) return error;
  return platform::GetFileIdentityByHandle(entry.Get(), identity);
}

platform::Win32Error ReadEntryIdentity(const platform::Path& path, EntryIdentity* identity) {
  platform::UniqueHandle entry;
  // Read-control access is added because GetOwnerSid reads the entry's security descriptor.
  const platform::Win32Error error = platform::CreateFileW(
      path, platform::kFileReadAttributes | platform::kAccessReadControl, platform::kShareAll,
      platform::kOpenExisting, platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint,
      &entry);
  if (error != platform::kErrorSuccess) return error;
  return ReadEntryIdentityByHandle(entry.Get(), identity);
}

platform::Win32Error ReadEntryIdentityByHandle(platform::RawHandle entry, EntryIdentity* identity) {
  EntryIdentity read;
  platform::Win32Error error = platform::GetFileIdentityByHandle(entry, &read.file);
  if (error == platform::kErrorSuccess) error = platform::GetOwnerSid(entry, &read.owner_sid);
  // *identity is changed only when both reads succeed; on a failure it keeps its old contents.
  if (error == platform::kErrorSuccess) *identity = std::move(read);
  return error;
}

}  // namespace vellmora
