#pragma once
// What proves that an entry found at a name later is the very one seen there before: its file id
// on its volume, which no other entry has while it exists and which a rename keeps, and its
// owner, which nobody but an administrator can give away. A tree planted at a recorded name by
// someone else has neither.

#include <string>

#include "platform/files.h"

namespace vellmora {

struct EntryIdentity {
  platform::FileIdentity file;
  std::wstring owner_sid;
  bool operator==(const EntryIdentity&) const = default;
};

// The file identity alone of the entry itself (a link is opened itself, never followed).
platform::Win32Error ReadFileIdentity(const platform::Path& path, platform::FileIdentity* identity);
// Of the entry itself (a link is opened itself, never followed).
platform::Win32Error ReadEntryIdentity(const platform::Path& path, EntryIdentity* identity);
// Of an open entry (a handle with read-control access).
platform::Win32Error ReadEntryIdentityByHandle(platform::RawHandle entry, EntryIdentity* identity);

}  // namespace vellmora
