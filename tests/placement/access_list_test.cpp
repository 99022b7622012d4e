// Access lists computed before they are set: read from what GetSecuritySddl gives, changed as
// icacls would change them, and inherited as NTFS passes entries down.

#include "placement/access_list.h"

#include <gtest/gtest.h>

#include <string>

namespace vellmora {
namespace {

// The entries alone, as FormatDacl writes them for an unprotected list.
std::wstring Entries(const std::vector<AccessEntry>& entries) {
  AccessList list;
  list.entries = entries;
  return FormatDacl(list).substr(4);  // after "D:AI"
}

AccessList Parsed(const std::wstring& sddl) {
  AccessList list;
  EXPECT_TRUE(ParseAccessList(sddl, &list)) << std::string(sddl.begin(), sddl.end());
  return list;
}

TEST(AccessList, WhatWindowsWritesIsReadWholeAndWrittenBackExplicitEntriesFirst) {
  AccessList list = Parsed(
      L"O:BAG:SYD:PAI(A;OICIID;0x1200a9;;;BU)(A;OICI;FA;;;SY)"
      L"(XA;;FX;;;WD;(Member_of {SID(BA)}))(D;;WDWO;;;S-1-5-21-7-1001)");
  EXPECT_EQ(list.owner, L"S-1-5-32-544");
  EXPECT_TRUE(list.protected_dacl);
  EXPECT_EQ(FormatDacl(list),
            L"D:PAI(A;OICI;0x1f01ff;;;S-1-5-18)(XA;;0x1200a0;;;S-1-1-0;(Member_of {SID(BA)}))"
            L"(D;;0xc0000;;;S-1-5-21-7-1001)(A;OICIID;0x1200a9;;;S-1-5-32-545)");
  EXPECT_FALSE(Parsed(L"D:AI").protected_dacl);
}

// A list misread would be set wrong: anything not understood refuses the whole text.
TEST(AccessList, TextItCannotReadIsRefused) {
  for (const wchar_t* text :
       {L"D:NO_ACCESS_CONTROL", L"D:(A;QQ;FA;;;SY)", L"D:(A;;FA;;SY)", L"D:(A;;ZZ;;;SY)",
        L"D:(A;;FA;;;SY", L"O:BA", L"X:BAD:AI", L"D:P(A;;0x1ffffffff;;;SY)"}) {
    AccessList list;
    EXPECT_FALSE(ParseAccessList(text, &list)) << std::string(text, text + std::wcslen(text));
  }
}

TEST(AccessList, EntriesPassDownAsNtfsPassesThem) {
  const AccessList parent = Parsed(
      L"D:PAI(A;OICI;FA;;;SY)(A;CI;0x1200a9;;;BU)(A;OI;FR;;;AU)(A;OICINP;0x1301bf;;;WD)"
      L"(A;OICIIO;GA;;;CO)(A;;FA;;;BG)(A;OICIID;0x1200a9;;;S-1-5-32-547)");
  const std::wstring owner = L"S-1-5-21-7-1001";
  struct Case {
    bool directory;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {true,
       L"(A;OICIID;0x1f01ff;;;S-1-5-18)(A;CIID;0x1200a9;;;S-1-5-32-545)"
       L"(A;OIIOID;0x120089;;;S-1-5-11)(A;ID;0x1301bf;;;S-1-1-0)"
       L"(A;ID;0x1f01ff;;;S-1-5-21-7-1001)(A;OICIIOID;0x10000000;;;S-1-3-0)"
       L"(A;OICIID;0x1200a9;;;S-1-5-32-547)"},
      {false,
       L"(A;ID;0x1f01ff;;;S-1-5-18)(A;ID;0x120089;;;S-1-5-11)(A;ID;0x1301bf;;;S-1-1-0)"
       L"(A;ID;0x1f01ff;;;S-1-5-21-7-1001)(A;ID;0x1200a9;;;S-1-5-32-547)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory ? "directory" : "file");
    EXPECT_EQ(Entries(InheritedEntries(parent, c.directory, owner)), c.expected);
  }
}

TEST(AccessList, ChangesActAsIcaclsOnExplicitEntriesOnly) {
  const AccessChange least_privilege{
      AccessChange::Inheritance::kRemove,
      false,
      {{L"S-1-5-18", kRightsFull, kAceObjectInherit | kAceContainerInherit},
       {L"S-1-5-32-545", kRightsReadExecute, kAceObjectInherit | kAceContainerInherit}}};
  const AccessChange reset{AccessChange::Inheritance::kKeep, true, {}};
  const AccessChange enable{AccessChange::Inheritance::kEnable, false, {}};
  struct Case {
    const char* name;
    std::vector<AccessChange> changes;
    bool directory;
    const wchar_t* expected;
  };
  const std::wstring start =
      L"D:PAI(D;;0x10000;;;S-1-5-32-545)(A;;FA;;;BU)(A;OICI;FA;;;AU)(A;OICIID;FA;;;SY)";
  const Case cases[] = {
      {"grant replaces the principal's allow entries and keeps its denials", {least_privilege},
       true,
       L"D:PAI(D;;0x10000;;;S-1-5-32-545)(A;OICI;0x1f01ff;;;S-1-5-11)"
       L"(A;OICI;0x1f01ff;;;S-1-5-18)(A;OICI;0x1200a9;;;S-1-5-32-545)"},
      {"on a file a grant carries no inheritance", {least_privilege}, false,
       L"D:PAI(D;;0x10000;;;S-1-5-32-545)(A;OICI;0x1f01ff;;;S-1-5-11)(A;;0x1f01ff;;;S-1-5-18)"
       L"(A;;0x1200a9;;;S-1-5-32-545)"},
      {"reset leaves nothing explicit and inherits", {reset}, true, L"D:AI"},
      {"inheritance enabled keeps the explicit entries", {enable}, true,
       L"D:AI(D;;0x10000;;;S-1-5-32-545)(A;;0x1f01ff;;;S-1-5-32-545)"
       L"(A;OICI;0x1f01ff;;;S-1-5-11)"},
      {"the root's three steps end protected with the grants alone",
       {enable, reset, least_privilege}, true,
       L"D:PAI(A;OICI;0x1f01ff;;;S-1-5-18)(A;OICI;0x1200a9;;;S-1-5-32-545)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccessList list = Parsed(start);
    for (const AccessChange& change : c.changes) ApplyAccessChange(change, c.directory, &list);
    EXPECT_EQ(FormatDacl(list), c.expected);
  }
}

}  // namespace
}  // namespace vellmora
