#pragma once
// The process's handle table: files, named mutexes and registry keys, each behind a handle value
// that is never reused while the machine is in use (a stale handle gives kErrorInvalidHandle).

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/registry.h"
#include "platform/sim/attribute_store.h"
#include "platform/types.h"

namespace sim::internal {

// What a file handle may do, from the CreateFileW access mask.
inline constexpr std::uint32_t kMayRead = 0x1;
inline constexpr std::uint32_t kMayWrite = 0x2;
inline constexpr std::uint32_t kMayAppend = 0x4;  // FILE_APPEND_DATA without FILE_WRITE_DATA
inline constexpr std::uint32_t kMayDelete = 0x8;
inline constexpr std::uint32_t kMayWriteAttributes = 0x10;

struct FileObject {
  int fd = -1;
  std::wstring windows_path;
  std::string host_path;
  // An entry opened through its folder's handle: that folder's object, and the entry's host name
  // in it when opened. While the name still leads to this entry, the entry is reached through the
  // folder's descriptor, as Windows reaches it through its parent's object; windows_path is then
  // only what the name was when opened (PresentWindowsName gives the name now).
  std::weak_ptr<FileObject> parent;
  std::string name_in_parent;
  char drive = 0;
  std::uint32_t may = 0;
  std::uint32_t share = 0;  // kShare* of CreateFileW
  bool directory = false;
  // A link opened itself: the host cannot store data in a link, so its stream reads empty and
  // takes writes without keeping them.
  bool link = false;
  bool pipe = false;         // an end of an anonymous pipe (no path)
  bool inheritable = false;  // handed to a child started with inherit_handles
  bool delete_on_close = false;  // kFlagDeleteOnClose: host_path goes when this object does
  FileIdentity identity;

  FileObject() = default;
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;
  ~FileObject();
};

struct RegistryKeyObject {
  platform::RegistryRoot root = platform::RegistryRoot::kLocalMachine;
  std::vector<std::wstring> path;  // below the root, after 32-bit redirection
  std::uint64_t key_id = 0;
  std::uint32_t access = 0;
  // Opened through HKEY_CLASSES_ROOT: the path below Classes, whose sub-keys are enumerated from
  // the user's and the machine's classes together.
  bool classes_root = false;
  std::vector<std::wstring> classes_path;
  // Opened through the name a hive was loaded under by RegLoadKeyW, which cannot be unloaded
  // while the key is open.
  std::wstring loaded_as;
};

// A user's token (WTSQueryUserToken): whose it is.
struct TokenObject {
  std::wstring user_sid;
};

struct MutexObject;    // sync.cpp
struct ProcessObject;  // process_table.h

using HandleObject = std::variant<std::monostate, std::shared_ptr<FileObject>,
                                  std::shared_ptr<MutexObject>, std::shared_ptr<RegistryKeyObject>,
                                  std::shared_ptr<ProcessObject>, std::shared_ptr<TokenObject>>;

platform::RawHandle AddHandle(HandleObject object);
HandleObject FindHandle(platform::RawHandle handle);
void ReplaceHandle(platform::RawHandle handle, HandleObject object);
// Removes a file or mutex handle (registry is false) or a registry key handle (registry true).
bool RemoveHandle(platform::RawHandle handle, bool registry);
// The token object of a handle; null for any other handle.
std::shared_ptr<TokenObject> TokenOf(const platform::UniqueHandle& token);
// Every open file of the process, for sharing checks.
std::vector<std::shared_ptr<FileObject>> OpenFiles();
// Every open registry key of the process.
std::vector<std::shared_ptr<RegistryKeyObject>> OpenRegistryKeys();
// NTFS (like FAT) refuses to rename a directory while anything below it is open, however that
// was opened and whatever it shares: the open handles would otherwise name a path that no longer
// exists. kErrorAccessDenied then; only this process's handles are seen.
platform::Win32Error OpenBelowConflict(const std::string& host_directory);

// The Windows name of an open file now: for an entry opened through its folder's handle, where
// its descriptor is now (a rename of the entry or of a folder above it shows); for any other,
// the name it was opened by.
std::wstring PresentWindowsName(const FileObject& file);

// What a CreateFileW access mask lets a handle do (kMay*).
std::uint32_t MayOf(std::uint32_t desired_access);
// Windows refuses an open whose access another open handle does not share, or whose sharing
// does not cover another handle's access. Only this process's handles are seen.
platform::Win32Error SharingConflict(const FileIdentity& identity, std::uint32_t may,
                                     std::uint32_t share);

}  // namespace sim::internal
