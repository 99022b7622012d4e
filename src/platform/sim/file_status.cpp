/*
 * Translates host file system entries into the Windows view the simulation presents: kind,
 * attributes, reparse tag and size. The readers fill a HostEntry from statx or stat, and Classify
 * decides a link's Windows kind from the ending of its text or, failing that, from whether its
 * target is a directory. AttributesOf joins the bits kept in the attribute store under the entry's
 * identity with bits the host decides itself, such as a file's read-only bit, which lives in its
 * write permission. ApplyAttributes splits a requested set back the same way: it writes the host
 * mode and records only bits that differ from the default.
 */
#include "platform/sim/file_status.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <optional>

namespace sim::internal {
namespace {

using namespace platform;

// The basic fields fill the struct stat copy in Classify, and the identity bits let
// IdentityFromStatx fill the identity from the same call.
constexpr unsigned kEntryStatxMask = STATX_BASIC_STATS | kIdentityStatxMask;
constexpr std::uint32_t kAttributeNotContentIndexed = 0x2000;
// Only these bits can be set by a caller; the directory, reparse point and normal bits follow from
// the entry kind in AttributesOf.
constexpr std::uint32_t kSettable = kAttributeReadOnly | kAttributeHidden | kAttributeSystem |
                                    kAttributeArchive | kAttributeNotContentIndexed;

std::string LinkText(int directory_fd, const char* path) {
  // readlinkat adds no terminator, so the returned length bounds the string; a failed read gives
  // an empty text, which Classify then judges by its target alone.
  char buffer[4096];
  ssize_t length = readlinkat(directory_fd, path, buffer, sizeof buffer);
  return length < 0 ? std::string() : std::string(buffer, static_cast<size_t>(length));
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What an entry has when nothing is recorded: files and file links carry the archive bit, as
// Windows gives every new file.
std::uint32_t DefaultBits(const HostEntry& entry) {
  return (entry.kind == EntryKind::kFile || entry.kind == EntryKind::kFileLink) ? kAttributeArchive
                                                                                : 0;
}

// One statx gives both the status and the identity, so an entry costs a single lookup of its
// name; a link needs its text as well.
HostEntry Classify(int directory_fd, const char* path, const struct statx& sx) {
  HostEntry entry;
  struct stat& st = entry.st;
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
  st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  IdentityFromStatx(sx, &entry.identity);
  if (S_ISDIR(st.st_mode)) {
    entry.kind = EntryKind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    std::string text = LinkText(directory_fd, path);
    struct stat target{};
    // The junction test comes first because a junction's target is a directory too, and the
    // fstatat test below would take it for a directory symbolic link.
    if (EndsWith(text, "/.")) {
      entry.kind = EntryKind::kDirectoryLink;
      entry.reparse_tag = kReparseTagMountPoint;
    } else if (EndsWith(text, "/") ||
               (fstatat(directory_fd, path, &target, 0) == 0 && S_ISDIR(target.st_mode))) {
      entry.kind = EntryKind::kDirectoryLink;
      entry.reparse_tag = kReparseTagSymlink;
    } else {
      entry.kind = EntryKind::kFileLink;
      entry.reparse_tag = kReparseTagSymlink;
    }
  } else {
    entry.kind = EntryKind::kFile;
  }
  return entry;
}

}  // namespace

HostEntry ReadEntry(const std::string& host) {
  struct statx sx {};
  // An empty host path counts as missing without asking the host.
  if (host.empty() ||
      statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, kEntryStatxMask, &sx) != 0) {
    return HostEntry();
  }
  return Classify(AT_FDCWD, host.c_str(), sx);
}

HostEntry ReadEntryAt(int directory_fd, const char* name) {
  struct statx sx {};
  // AT_EMPTY_PATH lets an empty name read the entry the descriptor itself is open on.
  if (statx(directory_fd, name, AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH, kEntryStatxMask, &sx) != 0) {
    return HostEntry();
  }
  return Classify(directory_fd, name, sx);
}

HostEntry ReadFollowedEntry(const std::string& host) {
  struct stat st{};
  // stat follows every link, so the status and kind are those of the final target; a dangling link
  // gives kMissing.
  if (stat(host.c_str(), &st) != 0) return HostEntry();
  HostEntry entry;
  entry.st = st;
  entry.kind = S_ISDIR(st.st_mode) ? EntryKind::kDirectory : EntryKind::kFile;
  struct stat own{};
  // For a link, the identity is taken from the resolved path so that it names the target rather
  // than the link; if realpath fails, the identity stays default.
  if (lstat(host.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
    char resolved[4096];
    if (realpath(host.c_str(), resolved)) IdentityOf(resolved, &entry.identity);
  } else {
    IdentityOf(host, &entry.identity);
  }
  return entry;
}

bool IsReadOnly(const HostEntry& entry) {
  // A file's read-only bit is its host mode alone; the store need not be read.
  if (entry.kind == EntryKind::kFile) return !(entry.st.st_mode & S_IWUSR);
  // Directories and links keep read-only in the store, so their bit comes from the recorded or
  // default attributes.
  return (AttributesOf(entry, false) & kAttributeReadOnly) != 0;
}

std::uint32_t AttributesOf(const HostEntry& entry, bool is_root) {
  if (entry.kind == EntryKind::kMissing) return kInvalidFileAttributes;
  // A drive root always reads as a hidden system directory, whatever the store holds.
  if (is_root) return kAttributeDirectory | kAttributeHidden | kAttributeSystem;
  std::optional<std::uint32_t> recorded = RecordedAttributes(entry.identity);
  // With no record, the default applies: archive for files and file links, nothing for
  // directories.
  std::uint32_t bits = recorded ? *recorded : DefaultBits(entry);
  switch (entry.kind) {
    case EntryKind::kFile:
      // A file's recorded read-only bit is dropped and replaced by its host write permission, so a
      // chmod by a host tool shows through.
      bits &= ~kAttributeReadOnly;
      if (!(entry.st.st_mode & S_IWUSR)) bits |= kAttributeReadOnly;
      break;
    case EntryKind::kDirectory: bits |= kAttributeDirectory; break;
    case EntryKind::kFileLink: bits |= kAttributeReparsePoint; break;
    case EntryKind::kDirectoryLink: bits |= kAttributeDirectory | kAttributeReparsePoint; break;
    case EntryKind::kMissing: break;
  }
  // An entry with no bits at all reports kAttributeNormal, for example a file whose archive bit
  // was cleared.
  return bits == 0 ? kAttributeNormal : bits;
}

FileStatus StatusOf(const HostEntry& entry, bool is_root) {
  FileStatus status;
  status.attributes = AttributesOf(entry, is_root);
  // Size is reported for plain files only; directories and links give 0.
  status.reparse_tag = entry.IsLink() ? entry.reparse_tag : 0;
  status.size = entry.kind == EntryKind::kFile ? static_cast<std::uint64_t>(entry.st.st_size) : 0;
  return status;
}

Win32Error ApplyAttributes(const HostEntry& entry, const std::string& host,
                           std::uint32_t attributes, const std::wstring& note) {
  std::uint32_t bits = attributes & kSettable;
  if (entry.kind == EntryKind::kFile) {
    // Only permission bits are kept. Setting read-only clears every write bit (0644 becomes 0444),
    // and clearing it adds only the owner's (0444 becomes 0644).
    mode_t mode = entry.st.st_mode & 07777;
    mode_t wanted = (bits & kAttributeReadOnly) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
    // chmod runs only when the mode would change; a failing chmod is reported as access denied.
    if (wanted != mode && chmod(host.c_str(), wanted) != 0) return kErrorAccessDenied;
    // A file's read-only state now lives in its mode, so it is left out of what is recorded.
    bits &= ~kAttributeReadOnly;
  }
  RecordAttributes(entry.identity,
                   bits == DefaultBits(entry) ? std::nullopt : std::optional<std::uint32_t>(bits),
                   note);
  return kErrorSuccess;
}

void CopyAttributes(const HostEntry& source, const std::string& copy_host,
                    const std::wstring& note) {
  HostEntry copy = ReadEntry(copy_host);
  // A copy that is not there afterwards gets nothing.
  if (copy.kind == EntryKind::kMissing) return;
  ApplyAttributes(copy, copy_host, AttributesOf(source, false), note);
}

bool ParentIsDirectory(const MappedPath& mapped) {
  // A root has no parent to check.
  if (mapped.IsRoot()) return true;
  struct stat st{};
  return stat(mapped.host_parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Win32Error MissingError(const MappedPath& mapped) {
  return ParentIsDirectory(mapped) ? kErrorFileNotFound : kErrorPathNotFound;
}

// The trailing "/." is what Classify reads back as a junction.
std::string JunctionText(const std::string& host_target) { return host_target + "/."; }

std::string SymbolicLinkText(const std::string& target, bool directory) {
  // A directory link gets one trailing slash unless it already has one; file links keep the text
  // as given.
  return directory && !EndsWith(target, "/") ? target + "/" : target;
}

}  // namespace sim::internal
