#include "base/file_helpers.h"

#include <algorithm>
#include <cwctype>
#include <vector>

#include "base/path_helpers.h"
#include "base/tree_removal.h"
#include "platform/files.h"
#include "platform/system.h"

namespace vellmora {
namespace {

constexpr std::uint32_t kReadChunk = 1 << 16;
constexpr std::uint32_t kLargestRead = 1u << 30;

// Stores a failing call's error for a caller that asked for it; false, for returning.
bool Failed(platform::Win32Error failure, platform::Win32Error* error) {
  if (error) *error = failure;
  return false;
}

// With plain_only, a link is opened itself and refused (kErrorAccessDenied), as is a directory.
template <typename Container>
bool ReadAll(const Path& path, Container* out, platform::Win32Error* error,
             bool plain_only = false) {
  platform::UniqueHandle file;
  platform::Win32Error failure = platform::CreateFileW(
      path, platform::kGenericRead, platform::kShareAll, platform::kOpenExisting,
      plain_only ? platform::kFlagOpenReparsePoint : platform::kAttributeNormal, &file);
  if (failure != platform::kErrorSuccess) return Failed(failure, error);
  if (plain_only) {
    platform::FileStatus status;
    failure = platform::GetFileStatusByHandle(file.Get(), &status);
    if (failure != platform::kErrorSuccess) return Failed(failure, error);
    if ((status.attributes &
         (platform::kAttributeReparsePoint | platform::kAttributeDirectory)) != 0) {
      return Failed(platform::kErrorAccessDenied, error);
    }
  }
  // Straight into a buffer of the file's size: a file of hundreds of MiB is neither copied from
  // chunk to chunk nor moved as the buffer grows. The size is only a hint; reading goes on to the
  // end of the file, wherever that is by then.
  // The caller's storage is reused: a buffer read into file after file is not mapped and zeroed
  // afresh for each. Its old bytes are kept where the new ones will overwrite them, so that only
  // growth is zeroed.
  Container content = std::move(*out);
  std::uint64_t size = 0;
  if (platform::GetFileSizeEx(file.Get(), &size) == platform::kErrorSuccess &&
      size <= content.max_size()) {
    content.resize(static_cast<std::size_t>(size));
  } else {
    content.clear();
  }
  std::size_t filled = 0;
  std::vector<char> spill(kReadChunk);
  for (;;) {
    const bool in_place = filled < content.size();
    char* target = in_place ? reinterpret_cast<char*>(content.data()) + filled : spill.data();
    const auto wanted = static_cast<std::uint32_t>(
        in_place ? std::min<std::size_t>(content.size() - filled, kLargestRead) : kReadChunk);
    std::uint32_t read = 0;
    failure = platform::ReadFile(file.Get(), target, wanted, &read);
    if (failure != platform::kErrorSuccess) {
      content.resize(filled);
      *out = std::move(content);
      return Failed(failure, error);
    }
    if (read == 0) break;
    if (!in_place) content.insert(content.end(), spill.begin(), spill.begin() + read);
    filled += read;
  }
  content.resize(filled);
  *out = std::move(content);
  return true;
}

bool IsPlainEntry(const platform::FileStatus& status) {
  return status.attributes != platform::kInvalidFileAttributes &&
         (status.attributes & platform::kAttributeReparsePoint) == 0;
}

// Whether full-path normalisation leaves a listed name as it is: no separator or stream, no
// trailing dot or space ("." and ".." included), and no stem that could be a device name (CON,
// NUL, COM1...). Only the other names need the costly comparison of whole paths.
bool KeptByNormalisation(const std::wstring& name) {
  if (name.empty() || name.find_first_of(L"\\/:") != std::wstring::npos) return false;
  if (name.back() == L'.' || name.back() == L' ') return false;
  if (name.size() < 3) return true;
  std::wstring stem = name.substr(0, 3);
  for (wchar_t& c : stem) c = static_cast<wchar_t>(std::towupper(c));
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"COM", L"LPT"}) {
    if (stem == device) return false;
  }
  return true;
}

bool StaysInside(const Path& root, const Path& directory, const std::wstring& name) {
  return KeptByNormalisation(name) || IsPathInside(JoinPath(directory, name), root);
}

bool IsPlainTreeBelow(const Path& root, const Path& directory, TreeListing* listing) {
  std::vector<platform::DirectoryEntry> entries;
  if (platform::ListDirectory(directory, &entries) != platform::kErrorSuccess) return false;
  std::vector<TreeListing> below(listing ? entries.size() : 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const platform::DirectoryEntry& entry = entries[i];
    if (!IsPlainEntry(entry.status) || !StaysInside(root, directory, entry.name)) return false;
    if ((entry.status.attributes & platform::kAttributeDirectory) != 0 &&
        !IsPlainTreeBelow(root, JoinPath(directory, entry.name),
                          listing ? &below[i] : nullptr)) {
      return false;
    }
  }
  if (listing) *listing = TreeListing{std::move(entries), std::move(below)};
  return true;
}

}  // namespace

bool ReadWholeFile(const Path& path, std::string* out, platform::Win32Error* error) {
  return ReadAll(path, out, error);
}

bool ReadFileBytes(const Path& path, std::vector<std::uint8_t>* out, platform::Win32Error* error) {
  return ReadAll(path, out, error);
}

bool ReadPlainFile(const Path& path, std::string* out, platform::Win32Error* error) {
  return ReadAll(path, out, error, true);
}

platform::Win32Error WriteAndFlush(platform::RawHandle file, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    std::size_t left = content.size() - done;
    auto chunk = static_cast<std::uint32_t>(left > (1u << 30) ? (1u << 30) : left);
    std::uint32_t written = 0;
    platform::Win32Error error = platform::WriteFile(file, content.data() + done, chunk, &written);
    if (error != platform::kErrorSuccess) return error;
    // A write that reports success and takes nothing would loop forever.
    if (written == 0) return platform::kErrorWriteFault;
    done += written;
  }
  return platform::FlushFileBuffers(file);
}

bool ReplaceFileAtomically(const Path& target, const std::string& content,
                           platform::Win32Error* error) {
  const Path temporary = target + L".vellmora.tmp";
  {
    // The folder may be one that ordinary users write: whatever sits at the temporary name (a
    // leftover, or a link planted there) goes as it is, and the new file is created only when
    // nothing took the name meanwhile, so the elevated write never reaches a link's target.
    platform::DeleteFileW(temporary);
    platform::UniqueHandle file;
    platform::Win32Error failure = platform::CreateFileW(
        temporary, platform::kGenericWrite, platform::kShareAll, platform::kCreateNew,
        platform::kAttributeNormal | platform::kFlagOpenReparsePoint, &file);
    if (failure != platform::kErrorSuccess) return Failed(failure, error);
    failure = WriteAndFlush(file.Get(), content);
    if (failure != platform::kErrorSuccess) {
      file.Reset();
      platform::DeleteFileW(temporary);
      return Failed(failure, error);
    }
  }
  if (platform::ReplaceFileW(target, temporary, platform::kReplaceWriteThrough) ==
      platform::kErrorSuccess) {
    return true;
  }
  const platform::Win32Error failure = platform::MoveFileExW(
      temporary, target, platform::kMoveReplaceExisting | platform::kMoveWriteThrough);
  if (failure == platform::kErrorSuccess) return true;
  platform::DeleteFileW(temporary);
  return Failed(failure, error);
}

platform::Win32Error RemoveDirectoryTree(const Path& path) {
  const platform::Win32Error error = RemoveTreeThroughHandles(path, OnRemovalError::kContinue);
  if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) {
    return platform::kErrorSuccess;
  }
  return error;
}

platform::Win32Error CreateDirectoryWithParents(const Path& path) {
  platform::FileStatus status;
  platform::Win32Error error = platform::GetFileStatus(path, &status);
  if (error == platform::kErrorSuccess) {
    return (status.attributes & platform::kAttributeDirectory) ? platform::kErrorSuccess
                                                               : platform::kErrorAlreadyExists;
  }
  if (error != platform::kErrorFileNotFound && error != platform::kErrorPathNotFound) return error;
  const Path parent = ParentPath(path);
  if (parent.empty() || parent == path) return error;
  error = CreateDirectoryWithParents(parent);
  if (error != platform::kErrorSuccess) return error;
  error = platform::CreateDirectoryW(path);
  // Someone else may have created it in between; a directory is what was asked for.
  if (error == platform::kErrorAlreadyExists &&
      platform::GetFileStatus(path, &status) == platform::kErrorSuccess &&
      (status.attributes & platform::kAttributeDirectory) != 0) {
    return platform::kErrorSuccess;
  }
  return error;
}

bool CopyFileWithAttempts(const Path& source, const Path& destination,
                          const std::function<bool()>& accepted, platform::Win32Error* error) {
  constexpr int kAttempts = 3;
  constexpr std::uint32_t kPauseMs = 250;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    *error = platform::CopyFileW(source, destination, false);
    if (*error == platform::kErrorSuccess && accepted()) return true;
    if (attempt < kAttempts) platform::Sleep(kPauseMs);
  }
  return false;
}

bool IsPlainDirectoryTree(const Path& directory, TreeListing* listing) {
  platform::FileStatus status;
  if (platform::GetFileStatus(directory, &status) != platform::kErrorSuccess ||
      !IsPlainEntry(status) || (status.attributes & platform::kAttributeDirectory) == 0) {
    return false;
  }
  return IsPlainTreeBelow(directory, directory, listing);
}

}  // namespace vellmora
