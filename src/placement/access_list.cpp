/*
 * Turns SDDL text into an AccessList, works out what NTFS inheritance would give a child entry,
 * applies icacls-style changes, and writes the DACL back out as SDDL. ParseAccessList breaks the
 * text into owner and DACL sections, and ParseDacl and ParseEntry read each entry, with two-letter
 * SID aliases turned into S-1 strings. ApplyAccessChange changes only the explicit entries and the
 * protection flag. InheritedEntries builds the inherited part from the parent's list. FormatDacl
 * joins both parts into the text that gets set.
 */
#include "placement/access_list.h"

#include <algorithm>
#include <cwchar>
#include <utility>

namespace vellmora {
namespace {

// These are the four generic bits. MapGeneric replaces them with file-specific masks, and
// needs_mapping tests for them.
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericExecute = 0x20000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kGenericRights = kGenericAll | kGenericExecute | kGenericWrite | kGenericRead;

constexpr const wchar_t* kCreatorOwner = L"S-1-3-0";

// Alias comparisons are exact and case-sensitive. "RC" also appears in kRightNames, but the two
// tables are never searched together.
const std::pair<const wchar_t*, const wchar_t*> kSidAliases[] = {
    {L"SY", L"S-1-5-18"},     {L"BA", L"S-1-5-32-544"}, {L"BU", L"S-1-5-32-545"},
    {L"BG", L"S-1-5-32-546"}, {L"PU", L"S-1-5-32-547"}, {L"AU", L"S-1-5-11"},
    {L"WD", L"S-1-1-0"},      {L"CO", L"S-1-3-0"},      {L"CG", L"S-1-3-1"},
    {L"OW", L"S-1-3-4"},      {L"AN", L"S-1-5-7"},      {L"LS", L"S-1-5-19"},
    {L"NS", L"S-1-5-20"},     {L"IU", L"S-1-5-4"},      {L"SU", L"S-1-5-6"},
    {L"NU", L"S-1-5-2"},      {L"PS", L"S-1-5-10"},     {L"RC", L"S-1-5-12"},
    {L"AC", L"S-1-15-2-1"},
};

// FW and FX hold the same masks that MapGeneric gives for generic write and generic execute.
const std::pair<const wchar_t*, std::uint32_t> kRightNames[] = {
    {L"GA", kGenericAll}, {L"GR", kGenericRead}, {L"GW", kGenericWrite}, {L"GX", kGenericExecute},
    {L"FA", kRightsFull}, {L"FR", kRightsRead},  {L"FW", 0x00120116},    {L"FX", 0x001200A0},
    {L"RC", 0x00020000},  {L"SD", 0x00010000},   {L"WD", 0x00040000},    {L"WO", 0x00080000},
    {L"CC", 0x00000001},  {L"DC", 0x00000002},   {L"LC", 0x00000004},    {L"SW", 0x00000008},
    {L"RP", 0x00000010},  {L"WP", 0x00000020},   {L"DT", 0x00000040},    {L"LO", 0x00000080},
    {L"CR", 0x00000100},
};

const std::pair<const wchar_t*, std::uint32_t> kFlagNames[] = {
    {L"OI", kAceObjectInherit}, {L"CI", kAceContainerInherit}, {L"NP", kAceNoPropagate},
    {L"IO", kAceInheritOnly},   {L"ID", kAceInherited},
};

// For example, "BA" becomes "S-1-5-32-544". Text that is not an alias, such as "ba" or a full SID,
// comes back unchanged.
std::wstring CanonicalSid(const std::wstring& text) {
  for (const auto& [alias, sid] : kSidAliases) {
    if (text == alias) return sid;
  }
  return text;
}

// Two-letter codes, each from the table; false for anything else.
template <std::size_t N>
bool ParseCodes(const std::wstring& text, const std::pair<const wchar_t*, std::uint32_t> (&names)[N],
                std::uint32_t* value) {
  *value = 0;
  // Odd-length text cannot be split into codes. Empty text succeeds with value 0, so an empty
  // flags field is accepted. For example, "OICI" gives 0x1|0x2 = 0x3.
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto* found = std::find_if(std::begin(names), std::end(names), [&](const auto& name) {
      return text.compare(i, 2, name.first) == 0;
    });
    if (found == std::end(names)) return false;
    *value |= found->second;
  }
  return true;
}

bool ParseRights(const std::wstring& text, std::uint32_t* rights) {
  // This takes the hex form written by FormatEntry, such as "0x1200a9". Trailing characters or a
  // value above 32 bits are rejected, and a bare "0x" fails as a code.
  if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    wchar_t* end = nullptr;
    const unsigned long long value = std::wcstoull(text.c_str() + 2, &end, 16);
    if (!end || *end != L'\0' || value > 0xFFFFFFFFull) return false;
    *rights = static_cast<std::uint32_t>(value);
    return true;
  }
  // Unlike the flags field, an empty rights field is rejected.
  return !text.empty() && ParseCodes(text, kRightNames, rights);
}

// One "(...)" entry without its outer parentheses: six fields, then a condition for the
// conditional types.
bool ParseEntry(const std::wstring& text, AccessEntry* entry) {
  std::vector<std::wstring> fields;
  std::size_t start = 0;
  // Each of the first five fields must end in ';'. For "A;OICI;FA;;;BA" this gives "A", "OICI",
  // "FA", "", "".
  while (fields.size() < 5) {
    const std::size_t semicolon = text.find(L';', start);
    if (semicolon == std::wstring::npos) return false;
    fields.push_back(text.substr(start, semicolon - start));
    start = semicolon + 1;
  }
  const std::size_t semicolon = text.find(L';', start);
  // The sixth field, the SID, runs to the next ';' or to the end. Everything after that ';'
  // becomes the condition, even if it contains more semicolons.
  fields.push_back(text.substr(start, semicolon == std::wstring::npos ? semicolon : semicolon - start));
  if (semicolon != std::wstring::npos) entry->condition = text.substr(semicolon + 1);
  entry->type = fields[0];
  entry->object_guid = fields[3];
  entry->inherit_object_guid = fields[4];
  entry->sid = CanonicalSid(fields[5]);
  // The type and the SID must not be empty. The flags and rights are parsed straight into the
  // entry, so on failure the entry is left partly filled.
  return !entry->type.empty() && !entry->sid.empty() &&
         ParseCodes(fields[1], kFlagNames, &entry->flags) && ParseRights(fields[2], &entry->rights);
}

// The end of the component that starts at `at`: the next "G:", "D:" or "S:".
std::size_t SectionEnd(const std::wstring& sddl, std::size_t at) {
  // Scanning starts after the section's own tag. A letter G, D or S followed by ':' ends the
  // section. 'O' is not a stop, so the owner must come before the other sections.
  for (std::size_t i = at; i + 1 < sddl.size(); ++i) {
    if (sddl[i + 1] == L':' && (sddl[i] == L'G' || sddl[i] == L'D' || sddl[i] == L'S')) return i;
  }
  return sddl.size();
}

bool ParseDacl(const std::wstring& text, AccessList* list) {
  std::size_t at = 0;
  while (at < text.size() && text[at] != L'(') ++at;
  // The DACL flags are everything before the first '('.
  const std::wstring flags = text.substr(0, at);
  // "NO_ACCESS_CONTROL" (a null DACL) and anything unknown: nothing to build a change on.
  for (std::size_t i = 0; i < flags.size();) {
    // "AI" and "AR" are skipped and "P" sets protection, so "PAI" reads as P followed by AI.
    if (flags.compare(i, 2, L"AI") == 0 || flags.compare(i, 2, L"AR") == 0) {
      i += 2;
    } else if (flags[i] == L'P') {
      list->protected_dacl = true;
      ++i;
    } else {
      return false;
    }
  }
  while (at < text.size()) {
    if (text[at] != L'(') return false;
    // Counting depth keeps a condition's inner parentheses inside its own entry.
    int depth = 0;
    std::size_t close = at;
    for (; close < text.size(); ++close) {
      if (text[close] == L'(') ++depth;
      if (text[close] == L')' && --depth == 0) break;
    }
    // A '(' that is never closed makes the whole DACL unreadable.
    if (close == text.size()) return false;
    AccessEntry entry;
    if (!ParseEntry(text.substr(at + 1, close - at - 1), &entry)) return false;
    list->entries.push_back(entry);
    at = close + 1;
  }
  return true;
}

std::wstring FormatEntry(const AccessEntry& entry) {
  std::wstring flags;
  // Flag codes are written in table order, so flags 0x3 become "OICI".
  for (const auto& [name, bit] : kFlagNames) {
    if (entry.flags & bit) flags += name;
  }
  // Sixteen characters hold "0x", eight hex digits and the terminator.
  wchar_t rights[16];
  std::swprintf(rights, 16, L"0x%x", static_cast<unsigned>(entry.rights));
  std::wstring text = L"(" + entry.type + L";" + flags + L";" + rights + L";" + entry.object_guid +
                      L";" + entry.inherit_object_guid + L";" + entry.sid;
  if (!entry.condition.empty()) text += L";" + entry.condition;
  return text + L")";
}

// Generic rights as the file object maps them.
std::uint32_t MapGeneric(std::uint32_t rights) {
  // Specific bits are kept. For example, 0x80010000 becomes 0x00010000|0x00120089 = 0x00130089.
  std::uint32_t mapped = rights & ~kGenericRights;
  if (rights & kGenericAll) mapped |= kRightsFull;
  if (rights & kGenericRead) mapped |= kRightsRead;
  if (rights & kGenericWrite) mapped |= 0x00120116;
  if (rights & kGenericExecute) mapped |= 0x001200A0;
  return mapped;
}

}  // namespace

// The list is cleared first, so a failed parse never leaves earlier data behind. Group and SACL
// bodies are skipped, and any other section letter fails.
bool ParseAccessList(const std::wstring& sddl, AccessList* list) {
  *list = AccessList();
  bool has_dacl = false;
  std::size_t at = 0;
  while (at < sddl.size()) {
    if (at + 1 >= sddl.size() || sddl[at + 1] != L':') return false;
    const wchar_t section = sddl[at];
    const std::size_t end = SectionEnd(sddl, at + 2);
    const std::wstring body = sddl.substr(at + 2, end - at - 2);
    if (section == L'O') {
      list->owner = CanonicalSid(body);
    } else if (section == L'D') {
      if (!ParseDacl(body, list)) return false;
      has_dacl = true;
    } else if (section != L'G' && section != L'S') {
      return false;
    }
    at = end;
  }
  // Without a D section there is no list to build a change on.
  return has_dacl;
}

std::wstring FormatDacl(const AccessList& list) {
  // "AI" is always written. Protection adds "P".
  std::wstring text = list.protected_dacl ? L"D:PAI" : L"D:AI";
  // There are two passes, explicit entries first and then inherited ones. Each pass keeps the
  // list's own order.
  for (bool inherited : {false, true}) {
    for (const AccessEntry& entry : list.entries) {
      if (((entry.flags & kAceInherited) != 0) == inherited) text += FormatEntry(entry);
    }
  }
  return text;
}

std::vector<AccessEntry> InheritedEntries(const AccessList& parent, bool child_is_directory,
                                          const std::wstring& child_owner) {
  std::vector<AccessEntry> passed;
  for (const AccessEntry& entry : parent.entries) {
    AccessEntry child = entry;
    // A directory keeps OI|CI and drops IO, so the entry applies to it. NP makes it apply here
    // only, with flags 0.
    if (child_is_directory && (entry.flags & kAceContainerInherit)) {
      child.flags = (entry.flags & kAceNoPropagate)
                        ? 0
                        : entry.flags & (kAceObjectInherit | kAceContainerInherit);
    } else if (child_is_directory && (entry.flags & kAceObjectInherit)) {
      if (entry.flags & kAceNoPropagate) continue;
      child.flags = kAceObjectInherit | kAceInheritOnly;
    } else if (!child_is_directory && (entry.flags & kAceObjectInherit)) {
      child.flags = 0;
    } else {
      // Entries that are only container-inherit do not reach files, and entries with no inherit
      // flags reach nothing.
      continue;
    }
    child.flags |= kAceInherited;
    const bool applies_here = (child.flags & kAceInheritOnly) == 0;
    const bool needs_mapping =
        CanonicalSid(entry.sid) == kCreatorOwner || (entry.rights & kGenericRights) != 0;
    // For example, parent (A;OICIIO;GA;;;CO) and a directory owned by S-1-5-32-544 give
    // (A;ID;0x1f01ff;;;S-1-5-32-544) and (A;OICIIOID;GA;;;S-1-3-0).
    if (applies_here && needs_mapping) {
      // What applies to the child is resolved; what passes further keeps the generic form.
      AccessEntry effective = child;
      effective.flags = kAceInherited;
      effective.rights = MapGeneric(entry.rights);
      // With an empty child_owner, the creator owner SID is kept in the resolved entry.
      if (CanonicalSid(entry.sid) == kCreatorOwner && !child_owner.empty()) {
        effective.sid = child_owner;
      }
      passed.push_back(effective);
      if (child.flags & (kAceObjectInherit | kAceContainerInherit)) {
        child.flags |= kAceInheritOnly;
        passed.push_back(child);
      }
      continue;
    }
    passed.push_back(child);
  }
  return passed;
}

void ApplyAccessChange(const AccessChange& change, bool is_directory, AccessList* list) {
  // Inherited entries are removed because the caller builds them again from the parent.
  std::erase_if(list->entries,
                [](const AccessEntry& entry) { return (entry.flags & kAceInherited) != 0; });
  // Reset comes before the inheritance switch and the grants, so a run that resets, removes
  // inheritance and grants ends up protected with only the granted entries.
  if (change.reset) {
    list->entries.clear();
    list->protected_dacl = false;
  }
  if (change.inheritance == AccessChange::Inheritance::kEnable) list->protected_dacl = false;
  if (change.inheritance == AccessChange::Inheritance::kRemove) list->protected_dacl = true;
  for (const AccessGrant& grant : change.grants) {
    // Only allow entries whose SID matches the grant's text are removed. Deny entries for that
    // principal stay.
    std::erase_if(list->entries, [&](const AccessEntry& entry) {
      return entry.type == L"A" && entry.sid == grant.sid;
    });
    AccessEntry entry;
    entry.type = L"A";
    entry.sid = grant.sid;
    entry.rights = grant.rights;
    // Inheritance means nothing on a file.
    entry.flags = is_directory ? grant.flags : 0;
    // A grant goes after the remaining explicit entries, in the order the grants are listed.
    list->entries.push_back(entry);
  }
}

}  // namespace vellmora
