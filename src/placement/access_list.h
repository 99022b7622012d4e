#pragma once
// A file's or directory's DACL as its SDDL text gives it, and what icacls-style changes and NTFS
// inheritance make of it, so that a list can be computed whole and set once on an entry's own
// handle instead of being rewritten by a tool that acts by name.

#include <cstdint>
#include <string>
#include <vector>

namespace vellmora {

// ACE flags (OBJECT_INHERIT_ACE, ...).
inline constexpr std::uint32_t kAceObjectInherit = 0x1;
inline constexpr std::uint32_t kAceContainerInherit = 0x2;
inline constexpr std::uint32_t kAceNoPropagate = 0x4;
inline constexpr std::uint32_t kAceInheritOnly = 0x8;
inline constexpr std::uint32_t kAceInherited = 0x10;

// File access masks as icacls names them.
inline constexpr std::uint32_t kRightsFull = 0x001F01FF;       // F
inline constexpr std::uint32_t kRightsModify = 0x001301BF;     // M
inline constexpr std::uint32_t kRightsReadExecute = 0x001200A9;  // RX
inline constexpr std::uint32_t kRightsRead = 0x00120089;       // R

struct AccessEntry {
  std::wstring type;  // "A" allow, "D" deny, or another SDDL ACE type, kept as it came
  std::uint32_t flags = 0;
  std::uint32_t rights = 0;
  std::wstring object_guid;
  std::wstring inherit_object_guid;
  std::wstring sid;        // S-1-... for the well-known aliases, otherwise as written
  std::wstring condition;  // a conditional entry's expression, with its parentheses
  bool operator==(const AccessEntry&) const = default;
};

struct AccessList {
  std::wstring owner;  // as written; empty when the text names none
  bool protected_dacl = false;
  std::vector<AccessEntry> entries;
  bool operator==(const AccessList&) const = default;
};

// Reads "O:<sid>G:<sid>D:<flags>(<ace>)..." as GetSecuritySddl gives it; false for text it cannot
// read (a change computed from a misread list would be wrong).
bool ParseAccessList(const std::wstring& sddl, AccessList* list);
// The DACL alone ("D:AI(...)", "D:PAI(...)"), explicit entries before inherited ones, for
// SetEntrySecuritySddl: the owner stays as it is.
std::wstring FormatDacl(const AccessList& list);

// What a directory's DACL passes to a new or reset child, as NTFS computes it: container-inherit
// entries to directories (further on unless no-propagate), object-inherit ones to files (and to
// directories as inherit-only), creator owner entries for child_owner, generic rights mapped.
std::vector<AccessEntry> InheritedEntries(const AccessList& parent, bool child_is_directory,
                                          const std::wstring& child_owner);

// A change as one icacls run makes it on one entry.
struct AccessGrant {
  std::wstring sid;
  std::uint32_t rights = 0;
  std::uint32_t flags = 0;  // kAceObjectInherit, kAceContainerInherit
};
struct AccessChange {
  enum class Inheritance { kKeep, kEnable, kRemove };  // /inheritance:e, /inheritance:r
  Inheritance inheritance = Inheritance::kKeep;
  bool reset = false;                // /reset: no explicit entries, inheritance enabled
  std::vector<AccessGrant> grants;   // /grant:r: each replaces its principal's allow entries
};
// Applies the change to an entry's explicit entries and protection (inherited entries are left
// out of list: they follow from the parent once the list is set).
void ApplyAccessChange(const AccessChange& change, bool is_directory, AccessList* list);

}  // namespace vellmora
