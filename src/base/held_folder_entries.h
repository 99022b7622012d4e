#pragma once
// Changes inside a folder that ordinary users may write, made through the handle of that folder
// held open: each entry is created, renamed and deleted relative to it and through its own
// handle, never by a path, so that a link or a hard link a user puts at one of the names is
// replaced as a name or refused, and never written through.

#include <string>

#include "platform/types.h"

namespace vellmora {

// Replaces the content of the file name in folder. A new file "<name>.vellmora.tmp" is made there
// exclusively (whatever stood at that name is deleted first, a link itself), written and flushed
// through its handle, then renamed over name through that handle. A plain file at name gives the
// new one its attributes; a link or another name of a linked file at name is replaced as a name;
// a folder or a read-only file there refuses the write. On any failure the temporary file is gone
// again and name is untouched; *error, when given, holds the failing call's error.
bool ReplaceFileInFolder(platform::RawHandle folder, const std::wstring& name,
                         const std::string& content, platform::Win32Error* error = nullptr);

// Deletes the entry name of folder through its own handle: a link itself, never its target.
// kErrorSuccess also when nothing has that name.
platform::Win32Error DeleteEntryInFolder(platform::RawHandle folder, const std::wstring& name);

}  // namespace vellmora
