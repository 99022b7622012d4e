/*
 * Keeps file security for the simulated machine. Each host file may have a recorded owner and
 * explicit DACL; files without one fall back to fixed lists for the drive root, a few C: system
 * folders, or a default. Records live in Root()/acls.txt, keyed by host file identity. AclState
 * caches them for the process, and Refresh rereads the file when it changed or when MachineEpoch
 * moves. EffectiveAccessListOf walks from the drive root down, applying Windows-style inheritance
 * at each level, and GrantedRights evaluates the result against a small token of SIDs. SDDL is
 * handled in a reduced form: owner, DACL flags, and entries whose rights are two-letter names or
 * hex.
 */
#include "platform/sim/change_points.h"
#include "platform/sim/access_control.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/sim/file_status.h"
#include "platform/sim/machine.h"
#include "platform/sim/path_mapping.h"
#include "platform/sim/process_table.h"
#include "platform/sim/shared_store.h"
#include "platform/sim/text.h"

namespace sim::internal {
namespace {

constexpr const wchar_t* kLocalSystem = L"S-1-5-18";
constexpr const wchar_t* kAdministrators = L"S-1-5-32-544";
constexpr const wchar_t* kUsers = L"S-1-5-32-545";
constexpr const wchar_t* kAuthenticatedUsers = L"S-1-5-11";
constexpr const wchar_t* kEveryone = L"S-1-1-0";
constexpr const wchar_t* kTrustedInstaller =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericExecute = 0x20000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kReadData = 0x1;
constexpr std::uint32_t kExecuteFile = 0x20;
constexpr std::uint32_t kWriteRights =
    0x2 | 0x4 | 0x10 | 0x40 | 0x100 | 0x10000 | 0x40000 | 0x80000;
constexpr std::uint32_t kOwnerRights = 0x20000 | 0x40000;  // READ_CONTROL, WRITE_DAC

// The five two-letter SDDL aliases. AliasOf uses them from SID to alias and SidOf from alias to
// SID; any other SID is written in full.
const std::pair<const wchar_t*, const wchar_t*> kAliases[] = {{L"SY", kLocalSystem},
                                                              {L"BA", kAdministrators},
                                                              {L"BU", kUsers},
                                                              {L"AU", kAuthenticatedUsers},
                                                              {L"WD", kEveryone}};

// A recorded list plus the rest of its line in acls.txt (the Windows path when it was recorded),
// kept so that Format writes the line back unchanged.
struct Record {
  StoredAccessList list;
  std::string note;
};

// epoch is the MachineEpoch that store and records belong to. lock guards the cache within this
// process; writes across processes also take MachineLock.
struct AclState {
  std::mutex lock;
  std::uint64_t epoch = 0;
  SharedStore store;
  std::map<FileIdentity, Record> records;
};

// Allocated once and never deleted, so the state is still there for calls made while the process
// exits.
AclState& State() {
  static AclState* state = new AclState;
  return *state;
}

// Keeps the low 28 specific and standard bits and replaces each generic bit by its file mask, so
// 0x10000001 becomes kFullControl | 0x1.
std::uint32_t MapGeneric(std::uint32_t rights) {
  std::uint32_t mapped = rights & 0x0FFFFFFF;
  if (rights & kGenericAll) mapped |= kFullControl;
  if (rights & kGenericRead) mapped |= kRead;
  if (rights & kGenericWrite) mapped |= kWrite;
  if (rights & kGenericExecute) mapped |= 0x001200A0;
  return mapped;
}

// Accepts a hex mask ("0x10000000", with generic bits mapped) or a run of two-letter names ORed
// together: "FRFX" gives kRead | 0x001200A0. Empty, odd-length or unknown names fail; "0x" alone
// is not treated as hex and then fails as a name.
bool ParseRights(const std::wstring& text, std::uint32_t* rights) {
  if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    wchar_t* end = nullptr;
    unsigned long value = std::wcstoul(text.c_str() + 2, &end, 16);
    // Anything after the digits makes the whole field invalid.
    if (!end || *end != L'\0') return false;
    *rights = MapGeneric(static_cast<std::uint32_t>(value));
    return true;
  }
  static const std::pair<const wchar_t*, std::uint32_t> kNames[] = {
      {L"FA", kFullControl}, {L"FR", kRead}, {L"FW", kWrite}, {L"FX", 0x001200A0},
      {L"GA", kFullControl}, {L"GR", kRead}, {L"GW", kWrite}, {L"GX", 0x001200A0}};
  *rights = 0;
  if (text.size() % 2 != 0 || text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    bool known = false;
    for (const auto& [name, value] : kNames) {
      if (text.compare(i, 2, name) == 0) {
        *rights |= value;
        known = true;
      }
    }
    if (!known) return false;
  }
  return true;
}

// Unlike rights, an empty flags field is valid and gives 0, as in "(A;;FA;;;SY)".
bool ParseFlags(const std::wstring& text, std::uint32_t* flags) {
  static const std::pair<const wchar_t*, std::uint32_t> kNames[] = {{L"OI", kObjectInherit},
                                                                    {L"CI", kContainerInherit},
                                                                    {L"NP", kNoPropagate},
                                                                    {L"IO", kInheritOnly},
                                                                    {L"ID", kInheritedAce}};
  *flags = 0;
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    bool known = false;
    for (const auto& [name, value] : kNames) {
      if (text.compare(i, 2, name) == 0) {
        *flags |= value;
        known = true;
      }
    }
    if (!known) return false;
  }
  return true;
}

std::wstring AliasOf(const std::wstring& sid) {
  for (const auto& [alias, value] : kAliases) {
    if (sid == value) return alias;
  }
  return sid;
}

std::wstring FormatFlags(std::uint32_t flags) {
  std::wstring text;
  if (flags & kObjectInherit) text += L"OI";
  if (flags & kContainerInherit) text += L"CI";
  if (flags & kNoPropagate) text += L"NP";
  if (flags & kInheritOnly) text += L"IO";
  if (flags & kInheritedAce) text += L"ID";
  return text;
}

// Rights equal to kFullControl print as FA and anything else as hex, so ParseRights reads every
// output back. Sixteen characters hold "0x", eight digits and the terminator.
std::wstring FormatEntry(const AccessEntry& entry) {
  wchar_t rights[16];
  if (entry.rights == kFullControl) {
    std::swprintf(rights, 16, L"FA");
  } else {
    std::swprintf(rights, 16, L"0x%x", static_cast<unsigned>(entry.rights));
  }
  return std::wstring(L"(") + (entry.allow ? L"A" : L"D") + L";" + FormatFlags(entry.flags) + L";" +
         rights + L";;;" + AliasOf(entry.sid) + L")";
}

std::wstring FormatStored(const StoredAccessList& list) {
  AccessList effective{list.owner_sid, list.protected_dacl, list.entries};
  return FormatSddl(effective);
}

// Rebuilds records from the whole body. Each data line is device:inode:seconds.nanoseconds, then
// SDDL without spaces, then a free note. Lines starting with ';', lines with a bad id, and SDDL
// that ParseSddl rejects are skipped; a later line for the same identity replaces an earlier one.
void Parse(const std::string& body, std::map<FileIdentity, Record>* records) {
  records->clear();
  std::istringstream in(body);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ';') continue;
    FileIdentity id;
    char sddl[4096] = {};
    int consumed = 0;
    // %n is not counted in the result, so 5 means every field through the SDDL matched. consumed
    // then points just past the whitespace after the SDDL, where the note starts.
    if (std::sscanf(line.c_str(), "%" SCNu64 ":%" SCNu64 ":%" SCNd64 ".%" SCNu32 " %4095s %n",
                    &id.device, &id.inode, &id.birth_seconds, &id.birth_nanoseconds, sddl,
                    &consumed) < 5) {
      continue;
    }
    Record record;
    bool has_owner = false;
    bool has_dacl = false;
    if (!ParseSddl(FromUtf8(sddl), &record.list, &has_owner, &has_dacl)) continue;
    record.note = line.substr(static_cast<std::size_t>(consumed));
    (*records)[id] = std::move(record);
  }
}

// The inverse of Parse: a header comment, then every record in map order, with nanoseconds padded
// to nine digits so the value reads back exactly.
std::string Format(const std::map<FileIdentity, Record>& records) {
  std::string out =
      "; device:inode:birth-time owner-and-explicit-DACL Windows-path-when-recorded\n";
  char buffer[128];
  for (const auto& [id, record] : records) {
    std::snprintf(buffer, sizeof buffer, "%" PRIu64 ":%" PRIu64 ":%" PRId64 ".%09" PRIu32 " ",
                  id.device, id.inode, id.birth_seconds, id.birth_nanoseconds);
    out += buffer + ToUtf8(FormatStored(record.list)) + " " + record.note + "\n";
  }
  return out;
}

// The caller holds state.lock. A changed MachineEpoch reopens the store at the current Root() and
// drops the cache; the body is then parsed only when ReadIfChanged reports new contents.
void Refresh(AclState& state) {
  std::uint64_t epoch = MachineEpoch();
  if (state.epoch != epoch) {
    state.epoch = epoch;
    state.store = SharedStore(Root() + "/acls.txt");
    state.records.clear();
  }
  std::string body;
  if (state.store.ReadIfChanged(&body)) Parse(body, &state.records);
}

// A Windows system drive's root: the system and administrators control everything, users read,
// and any signed-in user may create a folder here and modify what is below it.
StoredAccessList DriveRootList() {
  StoredAccessList list;
  list.owner_sid = kLocalSystem;
  list.protected_dacl = true;
  const std::uint32_t all = kObjectInherit | kContainerInherit;
  // Authenticated Users get modify only on what lies below (inherit-only) and kAppendData on the
  // root itself.
  list.entries = {{kLocalSystem, kFullControl, all, true},
                  {kAdministrators, kFullControl, all, true},
                  {kUsers, kReadExecute, all, true},
                  {kAuthenticatedUsers, kModify, all | kInheritOnly, true},
                  {kAuthenticatedUsers, kAppendData, 0, true}};
  return list;
}

// The folders of a Windows system drive that Windows protects from the root's "signed-in users
// may modify" entry: the system's own folders admit only administrators, SYSTEM and
// TrustedInstaller to change them; C:\Users lets users read; C:\ProgramData lets users add
// files and folders, which their creator then controls; each user's profile is that user's.
std::optional<StoredAccessList> SystemFolderList(const MappedPath& mapped) {
  // Only drive C has these folders; paths compare case-insensitively with the mapped Windows path.
  if (mapped.drive != 'C') return std::nullopt;
  const std::uint32_t all = kObjectInherit | kContainerInherit;
  const std::wstring& path = mapped.windows;
  StoredAccessList list;
  list.protected_dacl = true;
  for (const wchar_t* system :
       {L"C:\\Windows", L"C:\\Program Files", L"C:\\Program Files (x86)"}) {
    if (!EqualsIgnoringCase(path, system)) continue;
    list.owner_sid = kTrustedInstaller;
    // TrustedInstaller's entry is container-inherit only, so Inherited passes it to subfolders but
    // never to files.
    list.entries = {{kTrustedInstaller, kFullControl, kContainerInherit, true},
                    {kLocalSystem, kFullControl, all, true},
                    {kAdministrators, kFullControl, all, true},
                    {kUsers, kReadExecute, all, true},
                    {kCreatorOwnerSid, kFullControl, all | kInheritOnly, true}};
    return list;
  }
  if (EqualsIgnoringCase(path, L"C:\\Users")) {
    list.owner_sid = kLocalSystem;
    list.entries = {{kLocalSystem, kFullControl, all, true},
                    {kAdministrators, kFullControl, all, true},
                    {kUsers, kReadExecute, all, true},
                    {kEveryone, kReadExecute, 0, true}};
    return list;
  }
  if (EqualsIgnoringCase(path, L"C:\\ProgramData")) {
    list.owner_sid = kLocalSystem;
    list.entries = {{kLocalSystem, kFullControl, all, true},
                    {kAdministrators, kFullControl, all, true},
                    {kCreatorOwnerSid, kFullControl, all | kInheritOnly, true},
                    {kUsers, kReadExecute, all, true},
                    {kUsers, kCreateFilesAndFolders, kContainerInherit, true}};
    return list;
  }
  // Only the configured user's profile gets this list; other profiles fall through to DefaultList.
  if (EqualsIgnoringCase(path, L"C:\\Users\\" + FromUtf8(Config()->user))) {
    list.owner_sid = UserSid();
    list.entries = {{kLocalSystem, kFullControl, all, true},
                    {kAdministrators, kFullControl, all, true},
                    {UserSid(), kFullControl, all, true}};
    return list;
  }
  return std::nullopt;
}

// For any other entry with no record: owned by Administrators, with no explicit entries of its
// own.
StoredAccessList DefaultList() {
  StoredAccessList list;
  list.owner_sid = kAdministrators;
  return list;
}

// What a parent's effective list passes to a child.
std::vector<AccessEntry> Inherited(const std::vector<AccessEntry>& parent, bool directory) {
  std::vector<AccessEntry> passed;
  for (const AccessEntry& entry : parent) {
    AccessEntry child = entry;
    // For a parent entry (A;OICI;FA;;;SY), a child directory gets OICIID and a child file gets ID.
    // With NP, the directory gets only ID and passes nothing further down.
    if (directory && (entry.flags & kContainerInherit)) {
      child.flags = (entry.flags & kNoPropagate) ? 0 : (entry.flags & ~kInheritOnly);
    } else if (directory && (entry.flags & kObjectInherit)) {
      if (entry.flags & kNoPropagate) continue;
      child.flags = (entry.flags & ~kContainerInherit) | kInheritOnly;
    } else if (!directory && (entry.flags & kObjectInherit)) {
      child.flags = 0;
    } else {
      continue;
    }
    // Every passed entry is marked inherited, which FormatEntry shows as ID.
    child.flags |= kInheritedAce;
    passed.push_back(child);
  }
  return passed;
}

// As Windows creates an entry: an inherited CREATOR OWNER entry that applies to it becomes one
// for its owner, and stays behind as inherit-only while it still passes further down.
std::vector<AccessEntry> ForOwner(const std::vector<AccessEntry>& passed,
                                  const std::wstring& owner) {
  std::vector<AccessEntry> entries;
  for (const AccessEntry& entry : passed) {
    // Inherit-only CREATOR OWNER entries and entries for other SIDs pass unchanged.
    if (entry.sid != kCreatorOwnerSid || (entry.flags & kInheritOnly)) {
      entries.push_back(entry);
      continue;
    }
    // An inherited (A;OICIID;FA) entry for kCreatorOwnerSid on a directory owned by the user
    // yields (A;ID;FA) for the user, and leaves an OICIIOID copy for the levels below.
    entries.push_back({owner, entry.rights, kInheritedAce, entry.allow});
    if (entry.flags & (kObjectInherit | kContainerInherit)) {
      AccessEntry further = entry;
      further.flags |= kInheritOnly;
      entries.push_back(further);
    }
  }
  return entries;
}

// The groups GrantedRights treats sid as holding: Everyone and Authenticated Users for every sid,
// Administrators added for LocalSystem, and Users added only for the configured user.
std::vector<std::wstring> TokenOf(const std::wstring& sid) {
  std::vector<std::wstring> token = {sid, kEveryone, kAuthenticatedUsers};
  if (sid == kLocalSystem) token.push_back(kAdministrators);
  if (sid == UserSid()) token.push_back(kUsers);
  return token;
}

bool Holds(const std::vector<std::wstring>& token, const std::wstring& sid) {
  for (const std::wstring& held : token) {
    if (held == sid) return true;
  }
  return false;
}

}  // namespace

std::wstring SidOfUser(const std::string& user) {
  // Machines differ only in the user's relative id, which a name's bytes give.
  std::uint32_t rid = 1001;
  // The hash wraps at 32 bits. For user "a": 1001*31+97 = 31128, so the SID ends in 1000+31128 =
  // 32128.
  for (char c : user) rid = rid * 31 + static_cast<unsigned char>(c);
  return L"S-1-5-21-3623811015-3361044348-30300820-" + std::to_wstring(1000 + rid % 100000);
}

std::wstring UserSid() { return SidOfUser(Config()->user); }

std::wstring ProcessUserSid() { return Config()->local_system ? kLocalSystem : UserSid(); }

// The owner a new entry gets: Administrators in an elevated process, otherwise the configured
// user.
std::wstring CreatorOwnerSid() { return Config()->elevated ? kAdministrators : UserSid(); }

// Only a non-elevated creator needs a record, because DefaultList already names Administrators,
// the owner an elevated creator would get.
void RecordCreator(const std::wstring& path) {
  if (Config()->elevated) return;
  StoredAccessList list = DefaultList();
  list.owner_sid = UserSid();
  StoreAccessList(path, list);
}

// An empty result means the text is neither an alias nor a SID string; ParseSddl treats that as
// failure.
std::wstring SidOf(const std::wstring& text) {
  for (const auto& [alias, value] : kAliases) {
    if (text == alias) return value;
  }
  if (text.size() > 4 && text.compare(0, 4, L"S-1-") == 0) return text;
  return {};
}

// Reads O:, G: and D: sections in any order. G: is checked but dropped, and any other section
// fails. An owner alone leaves list->entries as the caller filled them, while D: replaces the
// whole DACL. Returns false when nothing was recognised, including for empty text.
bool ParseSddl(const std::wstring& sddl, StoredAccessList* list, bool* has_owner, bool* has_dacl) {
  *has_owner = false;
  *has_dacl = false;
  std::size_t at = 0;
  while (at < sddl.size()) {
    if (sddl.compare(at, 2, L"O:") == 0 || sddl.compare(at, 2, L"G:") == 0) {
      bool owner = sddl[at] == L'O';
      at += 2;
      std::size_t end = at;
      // A section's SID runs up to the next G:, D: or S:. For example, "O:BAD:P" ends the owner at
      // "D:" and gives BA.
      while (end < sddl.size() &&
             !(end + 1 < sddl.size() && sddl[end + 1] == L':' &&
               (sddl[end] == L'G' || sddl[end] == L'D' || sddl[end] == L'S'))) {
        ++end;
      }
      std::wstring sid = SidOf(sddl.substr(at, end - at));
      if (sid.empty()) return false;
      if (owner) {
        list->owner_sid = sid;
        *has_owner = true;
      }
      at = end;
    } else if (sddl.compare(at, 2, L"D:") == 0) {
      at += 2;
      *has_dacl = true;
      list->protected_dacl = false;
      list->entries.clear();
      // Any P among the DACL flags ("P", "PAI") marks it protected; all other flag letters are
      // skipped.
      while (at < sddl.size() && sddl[at] != L'(') {
        if (sddl[at] == L'P') list->protected_dacl = true;
        ++at;
      }
      while (at < sddl.size() && sddl[at] == L'(') {
        std::size_t close = sddl.find(L')', at);
        if (close == std::wstring::npos) return false;
        std::vector<std::wstring> fields = Split(sddl.substr(at + 1, close - at - 1), L';');
        // Six fields: type, flags, rights, two object fields that are ignored, and the SID.
        if (fields.size() != 6) return false;
        AccessEntry entry;
        if (fields[0] != L"A" && fields[0] != L"D") return false;
        entry.allow = fields[0] == L"A";
        entry.sid = SidOf(fields[5]);
        if (entry.sid.empty() || !ParseFlags(fields[1], &entry.flags) ||
            !ParseRights(fields[2], &entry.rights)) {
          return false;
        }
        list->entries.push_back(entry);
        at = close + 1;
      }
    } else {
      return false;
    }
  }
  return *has_owner || *has_dacl;
}

// Always writes owner then DACL, with no group. An empty DACL prints as "D:", which parses back as
// no entries.
std::wstring FormatSddl(const AccessList& list) {
  std::wstring text = L"O:" + AliasOf(list.owner_sid) + L"D:";
  if (list.protected_dacl) text += L"P";
  for (const AccessEntry& entry : list.entries) text += FormatEntry(entry);
  return text;
}

// Returns a copy, so the caller holds nothing inside the cache once the lock is released.
std::optional<StoredAccessList> RecordedAccessList(const FileIdentity& identity) {
  AclState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  Refresh(state);
  auto it = state.records.find(identity);
  if (it == state.records.end()) return std::nullopt;
  return it->second.list;
}

void RecordAccessList(const FileIdentity& identity, const StoredAccessList& list,
                      const std::wstring& note) {
  // After MachineChange, MachineLock is taken across processes before the local mutex. Refresh
  // runs under both, so records another process wrote since the last read survive the rewrite of
  // the whole file.
  MachineChange("set_access", note);
  AclState& state = State();
  MachineLock machine(Root());
  std::lock_guard<std::mutex> guard(state.lock);
  Refresh(state);
  state.records[identity] = {list, ToUtf8(note)};
  state.store.Write(Format(state.records));
}

// Precedence is a recorded list, then the drive root's fixed list, then a system folder's list,
// then DefaultList. A missing entry gives MissingError.
platform::Win32Error ExplicitAccessList(const std::wstring& path, StoredAccessList* list) {
  MappedPath mapped;
  platform::Win32Error error = MapPath(path, &mapped);
  if (error != platform::kErrorSuccess) return error;
  HostEntry entry = ReadEntry(mapped.host);
  if (entry.kind == EntryKind::kMissing) return MissingError(mapped);
  std::optional<StoredAccessList> recorded = RecordedAccessList(entry.identity);
  if (recorded) {
    *list = *recorded;
  } else if (mapped.IsRoot()) {
    *list = DriveRootList();
  } else {
    *list = SystemFolderList(mapped).value_or(DefaultList());
  }
  return platform::kErrorSuccess;
}

// The record is keyed by the host entry's identity, not by its path; the Windows path is kept only
// as the note.
platform::Win32Error StoreAccessList(const std::wstring& path, const StoredAccessList& list) {
  MappedPath mapped;
  platform::Win32Error error = MapPath(path, &mapped);
  if (error != platform::kErrorSuccess) return error;
  HostEntry entry = ReadEntry(mapped.host);
  if (entry.kind == EntryKind::kMissing) return MissingError(mapped);
  RecordAccessList(entry.identity, list, mapped.windows);
  return platform::kErrorSuccess;
}

platform::Win32Error EffectiveAccessListOf(const std::wstring& path, AccessList* list) {
  MappedPath mapped;
  platform::Win32Error error = MapPath(path, &mapped);
  if (error != platform::kErrorSuccess) return error;
  if (ReadEntry(mapped.host).kind == EntryKind::kMissing) return MissingError(mapped);
  // From the drive root down to the entry, each level inheriting from the one above.
  std::vector<std::wstring> levels = {mapped.windows.substr(0, 3)};
  for (const std::wstring& part : Split(mapped.windows.substr(3), L'\\')) {
    if (part.empty()) continue;
    std::wstring parent = levels.back();
    levels.push_back(parent + (parent.back() == L'\\' ? L"" : L"\\") + part);
  }
  std::vector<AccessEntry> effective;
  for (const std::wstring& level : levels) {
    StoredAccessList stored;
    error = ExplicitAccessList(level, &stored);
    if (error != platform::kErrorSuccess) return error;
    MappedPath level_mapped;
    MapPath(level, &level_mapped);
    // The root counts as a directory whatever ReadEntry reports, so its container-inherit entries
    // reach top-level folders.
    bool directory = ReadEntry(level_mapped.host).IsDirectory() || level_mapped.IsRoot();
    std::vector<AccessEntry> next = stored.entries;
    // A protected level keeps only its explicit entries. Otherwise its explicit entries come
    // first, followed by what the level above passes, with CREATOR OWNER resolved to this level's
    // owner.
    if (!stored.protected_dacl) {
      for (AccessEntry& passed : ForOwner(Inherited(effective, directory), stored.owner_sid)) {
        next.push_back(passed);
      }
    }
    effective = std::move(next);
    // Owner and protection end up as those of the last level, the entry itself.
    list->owner_sid = stored.owner_sid;
    list->protected_dacl = stored.protected_dacl;
  }
  list->entries = std::move(effective);
  return platform::kErrorSuccess;
}

// Any failure gives no rights. Inherit-only entries and entries for SIDs outside the token are
// ignored. A deny removes its bits whatever order the entries come in, and an owner gets
// kOwnerRights even without an entry.
std::uint32_t GrantedRights(const std::wstring& path, const std::wstring& sid) {
  AccessList list;
  if (EffectiveAccessListOf(path, &list) != platform::kErrorSuccess) return 0;
  std::vector<std::wstring> token = TokenOf(sid);
  std::uint32_t allowed = 0;
  std::uint32_t denied = 0;
  for (const AccessEntry& entry : list.entries) {
    if ((entry.flags & kInheritOnly) || !Holds(token, entry.sid)) continue;
    (entry.allow ? allowed : denied) |= entry.rights;
  }
  if (Holds(token, list.owner_sid)) allowed |= kOwnerRights;
  return allowed & ~denied;
}

}  // namespace sim::internal

namespace sim {

bool EffectiveAccessList(const std::wstring& path, AccessList* list) {
  return internal::EffectiveAccessListOf(path, list) == platform::kErrorSuccess;
}

// Read comes from kReadData and execute from kExecuteFile; write is set when any one kWriteRights
// bit is granted.
Access EffectiveAccess(const std::wstring& path, const std::wstring& sid) {
  Access access;
  const std::uint32_t allowed = internal::GrantedRights(path, sid);
  access.read = (allowed & internal::kReadData) != 0;
  access.write = (allowed & internal::kWriteRights) != 0;
  access.execute = (allowed & internal::kExecuteFile) != 0;
  return access;
}

std::wstring MachineUserSid() { return internal::UserSid(); }

// A snapshot of the process table, each entry with whether it is running at the time of the call.
std::vector<StartedProcess> StartedProcesses() {
  std::vector<StartedProcess> started;
  for (const internal::ProcessRecord& record : internal::ProcessTable()) {
    started.push_back({record.process_id, record.parent_process_id, record.image_path,
                       internal::IsRunning(record)});
  }
  return started;
}

}  // namespace sim
