/*
 * Reads a file or directory's security descriptor as SDDL text and decides whether anyone outside
 * a fixed set of administrative principals owns it or holds an allow entry granting given rights.
 * The path and handle entry points fetch the text through platform::GetSecuritySddl and pass it to
 * SddlAllowsOthers. That function checks the owner with Section and IsAdministrative, then walks
 * each parenthesised DACL entry, splitting it with Fields and converting its rights with RightsOf.
 * A parse failure, unknown right or unreadable descriptor resolves toward others being allowed.
 * The public judgements differ only in the rights mask tested.
 */
#include "windows/administrator_only_access.h"

#include <cwchar>
#include <vector>

#include "platform/files.h"
#include "platform/security.h"

namespace vellmora {
namespace {

constexpr const wchar_t* kTrustedInstallerSid =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Exact string match only: SDDL may name a principal by a two-letter alias or by its full SID, so
// both forms are listed, and any other spelling counts as not administrative.
bool IsAdministrative(const std::wstring& sid) {
  return sid == L"SY" || sid == L"BA" || sid == platform::kLocalSystemSid ||
         sid == platform::kAdministratorsSid || sid == kTrustedInstallerSid;
}

// Rights that change an object or what a directory holds: write or add a file, append or add a
// sub-directory, write extended attributes, delete a child, delete, write the DACL or the owner,
// generic all and generic write.
constexpr std::uint32_t kDeleteChild = 0x40;
constexpr std::uint32_t kDelete = 0x00010000;
constexpr std::uint32_t kChangeAccess = 0x00040000 | 0x00080000;  // WRITE_DAC, WRITE_OWNER
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kModifyingRights = 0x2 | 0x4 | 0x10 | 0x40 | 0x00010000 | 0x00040000 |
                                           0x00080000 | 0x10000000 | 0x40000000;

// Parses one entry's rights field: a 0x-prefixed value as hex, otherwise a run of two-letter codes
// ORed together, so "SDWD" gives 0x00010000 | 0x00040000 = 0x00050000. A trailing odd character is
// skipped by the loop bound, and an empty field gives 0.
std::uint32_t RightsOf(const std::wstring& text) {
  if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    return static_cast<std::uint32_t>(std::wcstoul(text.c_str() + 2, nullptr, 16));
  }
  struct Code {
    const wchar_t* name;
    std::uint32_t rights;
  };
  static const Code kCodes[] = {
      {L"GA", 0x10000000}, {L"GR", 0x80000000}, {L"GW", 0x40000000}, {L"GX", 0x20000000},
      {L"FA", 0x001F01FF}, {L"FR", 0x00120089}, {L"FW", 0x00120116}, {L"FX", 0x001200A0},
      {L"SD", 0x00010000}, {L"RC", 0x00020000}, {L"WD", 0x00040000}, {L"WO", 0x00080000},
      {L"CC", 0x1},        {L"DC", 0x2},        {L"LC", 0x4},        {L"SW", 0x8},
      {L"RP", 0x10},       {L"WP", 0x20},       {L"DT", 0x40},       {L"LO", 0x80},
      {L"CR", 0x100},      {L"KA", 0x000F003F}, {L"KR", 0x00020019}, {L"KW", 0x00020006},
      {L"KX", 0x00020019},
  };
  std::uint32_t rights = 0;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const std::wstring code = text.substr(i, 2);
    bool known = false;
    for (const Code& entry : kCodes) {
      if (code == entry.name) {
        rights |= entry.rights;
        known = true;
      }
    }
    if (!known) return 0xFFFFFFFF;  // a right this reader does not know counts as writing
  }
  return rights;
}

// Splits on every semicolon without trimming: "A;;FA;;;BA" gives six fields, A, empty, FA, empty,
// empty, BA. Starting with one field keeps fields.back() valid on the first character.
std::vector<std::wstring> Fields(const std::wstring& ace) {
  std::vector<std::wstring> fields(1);
  for (wchar_t c : ace) {
    if (c == L';') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// The text of a section ("O:", "D:") up to the next section's tag.
bool Section(const std::wstring& sddl, const wchar_t* tag, std::wstring* text) {
  // Finds the first occurrence of the tag, counts parentheses so colons inside entries do not end
  // the section, and stops before the next letter-colon tag. In "O:BAG:SYD:(A;;FA;;;BA)" the scan
  // for O: breaks at the G before G:, giving "BA".
  std::size_t start = sddl.find(tag);
  if (start == std::wstring::npos) return false;
  start += 2;
  std::size_t depth = 0;
  std::size_t end = start;
  for (; end < sddl.size(); ++end) {
    if (sddl[end] == L'(') ++depth;
    if (sddl[end] == L')') --depth;
    if (depth == 0 && end + 1 < sddl.size() && sddl[end + 1] == L':' && end > start) break;
  }
  *text = sddl.substr(start, end - start);
  return true;
}

}  // namespace

bool SddlAllowsOnlyAdministratorsToModify(const std::wstring& sddl) {
  return !SddlAllowsOthers(sddl, kModifyingRights);
}

bool SddlAllowsOthers(const std::wstring& sddl, std::uint32_t rights) {
  std::wstring owner;
  std::wstring dacl;
  // The owner is checked first: a missing owner section or any owner outside IsAdministrative's
  // list answers true before the DACL is read.
  if (!Section(sddl, L"O:", &owner) || !IsAdministrative(owner)) return true;
  if (!Section(sddl, L"D:", &dacl)) return true;
  std::size_t open = dacl.find(L'(');
  // NO_ACCESS_CONTROL is the text SDDL writes for a null DACL, which answers true.
  if (dacl.find(L"NO_ACCESS_CONTROL") != std::wstring::npos) return true;
  while (open != std::wstring::npos) {
    std::size_t close = dacl.find(L')', open);
    if (close == std::wstring::npos) return true;
    std::vector<std::wstring> fields = Fields(dacl.substr(open + 1, close - open - 1));
    // An entry shorter than type;flags;rights;object;inherited object;trustee cannot be judged, so
    // it counts as allowing others.
    if (fields.size() < 6) return true;
    // Callback (conditional) entries allow whenever their condition holds, which this reader
    // does not judge.
    const bool allows =
        fields[0] == L"A" || fields[0] == L"OA" || fields[0] == L"XA" || fields[0] == L"ZA";
    // Entries flagged IO only pass to children, so they are skipped; deny entries are never
    // subtracted from what allow entries grant.
    const bool applies = fields[1].find(L"IO") == std::wstring::npos;
    // For example (A;OICI;FA;;;BA) passes because BA is administrative, while the same entry
    // naming any other trustee answers true.
    if (allows && applies && (RightsOf(fields[2]) & rights) && !IsAdministrative(fields[5])) {
      return true;
    }
    // Continues after the closing parenthesis; a DACL with no entries ends the loop at once and
    // answers false.
    open = dacl.find(L'(', close);
  }
  return false;
}

// Read-control access is enough for the descriptor; backup semantics lets directories open, and
// the reparse-point flag makes a link itself be judged rather than its target. Failure to open
// answers false.
bool OnlyAdministratorsMayModify(const Path& path) {
  platform::UniqueHandle entry;
  if (platform::CreateFileW(path, platform::kAccessReadControl, platform::kShareAll,
                            platform::kOpenExisting,
                            platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint,
                            &entry) != platform::kErrorSuccess) {
    return false;
  }
  return OnlyAdministratorsMayModify(entry.Get());
}

bool OnlyAdministratorsMayModify(platform::RawHandle entry) {
  std::wstring sddl;
  return platform::GetSecuritySddl(entry, &sddl) == platform::kErrorSuccess &&
         SddlAllowsOnlyAdministratorsToModify(sddl);
}

// Tests delete, DACL and owner changes and generic all on the folder itself; an unreadable
// descriptor answers true.
bool OthersMayRenameFolder(platform::RawHandle folder) {
  std::wstring sddl;
  return platform::GetSecuritySddl(folder, &sddl) != platform::kErrorSuccess ||
         SddlAllowsOthers(sddl, kDelete | kChangeAccess | kGenericAll);
}

// The same test on the parent, with delete-child in place of delete.
bool OthersMayRemoveChildren(platform::RawHandle parent) {
  std::wstring sddl;
  return platform::GetSecuritySddl(parent, &sddl) != platform::kErrorSuccess ||
         SddlAllowsOthers(sddl, kDeleteChild | kChangeAccess | kGenericAll);
}

}  // namespace vellmora
