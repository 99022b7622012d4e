#pragma once
// Work in folders that their user may change (the desktop, the Start menu, TEMP) without letting
// that user send an elevated change elsewhere: the folder is reached from its drive root one level
// at a time, each level opened through its parent's handle and never through a link, and what
// changes inside it goes through that folder's handle.

#include <string>

#include "platform/types.h"

namespace vellmora {

// The real directory at path (an absolute drive path), opened through its parents as above with
// kFileListDirectory access. With create_missing, levels that are missing are made through their
// parent's handle. An invalid handle when a level is missing (and not made), a link or no
// directory, or cannot be opened.
platform::UniqueHandle OpenDirectoryThroughParents(const platform::Path& path, bool create_missing);

// The file name of the open folder, made anew with bytes as its content: a file already at the
// name goes first through its own handle (a file link or a second name of someone's file goes by
// itself, what it shares a file with stays as it was), and the new one is created exclusively. A
// folder or a junction at the name stays and refuses the write (kErrorDirectory).
platform::Win32Error WriteNewFileInDirectory(platform::RawHandle folder, const std::wstring& name,
                                             const std::string& bytes);

// Deletes the file name of the open folder through its own handle (a file link goes itself); a
// folder or a junction at the name stays (kErrorDirectory). kErrorFileNotFound when nothing is
// there.
platform::Win32Error DeleteFileInDirectory(platform::RawHandle folder, const std::wstring& name);

}  // namespace vellmora
