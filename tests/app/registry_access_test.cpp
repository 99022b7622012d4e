/*
 * Tests the registry helpers against a per-test scratch key under the current-user root. The tests
 * cover round trips of strings and DWORDs, refusal of values of the wrong type or size, the
 * default value reached through a null name, and deletion of values, trees and empty keys. They
 * also cover case-insensitive comparison and the single log line written when the simulated
 * machine injects a fault. Key and SetRaw give each test the scratch path and a way to plant raw
 * typed bytes that the helpers would not write themselves. The last test checks which registry
 * view the local-machine root and the 32-bit reader use.
 */
#include "base/registry_access.h"

#include "base/text.h"
#include "app_test.h"
#include "platform/registry.h"

namespace vellmora::testing {
namespace {

class RegistryAccessTest : public AppTest {
 protected:
  // Gives the scratch path in the const wchar_t* form that the read and write helpers take.
  // DeleteRegistryTree and the platform calls take the wide string itself.
  const wchar_t* Key() const { return machine_.ScratchKey().c_str(); }

  // Writes bytes with an explicit registry type straight through the platform layer, skipping the
  // helpers. This lets a test store values whose type or length the helpers refuse. An ASSERT_EQ
  // inside this void helper only returns from SetRaw, so the calling test goes on after a failure.
  void SetRaw(const wchar_t* name, std::uint32_t type, const std::vector<std::uint8_t>& data) {
    platform::RegistryKey key;
    // Must also succeed on a key that already exists, since one test calls SetRaw four times on
    // the same key.
    ASSERT_EQ(platform::RegCreateKeyExW(RegistryRoot::kCurrentUser, machine_.ScratchKey(),
                                        platform::kKeySetValue, &key),
              0u);
    // The length is the byte count of data, so a string's terminator is stored only if the bytes
    // include it.
    ASSERT_EQ(platform::RegSetValueExW(key, name, type, data.data(),
                                       static_cast<std::uint32_t>(data.size())),
              0u);
  }
};

TEST_F(RegistryAccessTest, StringsAndDwordsRoundTrip) {
  ASSERT_TRUE(WriteRegistryString(RegistryRoot::kCurrentUser, Key(), L"InstallDir",
                                  L"D:\\Vellmora"));
  ASSERT_TRUE(WriteRegistryDword(RegistryRoot::kCurrentUser, Key(), L"AdbPort", 5566));
  std::wstring text;
  std::uint32_t number = 0;
  EXPECT_TRUE(ReadRegistryString(RegistryRoot::kCurrentUser, Key(), L"InstallDir", &text));
  EXPECT_EQ(text, L"D:\\Vellmora");
  EXPECT_TRUE(ReadRegistryDword(RegistryRoot::kCurrentUser, Key(), L"AdbPort", &number));
  EXPECT_EQ(number, 5566u);
  // The name exists but holds a string, so a DWORD read of it fails: the helper checks the stored
  // type, not just the name.
  EXPECT_FALSE(ReadRegistryDword(RegistryRoot::kCurrentUser, Key(), L"InstallDir", &number));
}

TEST_F(RegistryAccessTest, ReadsRejectWhatIsNotAUsableValue) {
  // Two zero bytes are a single UTF-16 terminator, so this is a string with no characters, which
  // the string read refuses.
  SetRaw(L"OnlyTerminator", platform::kRegSz, {0, 0});
  // An expandable string is accepted by the string read, and it comes back with its %SystemRoot%
  // reference unexpanded.
  SetRaw(L"Expandable", platform::kRegExpandSz, ToUtf16LeBytes(L"%SystemRoot%\\x", true));
  // Four bytes, the right size for a DWORD, but of binary type: the DWORD read refuses it on the
  // type.
  SetRaw(L"BinaryNumber", platform::kRegBinary, {1, 0, 0, 0});
  // DWORD type but eight bytes: the DWORD read refuses it on the length.
  SetRaw(L"WideNumber", platform::kRegDword, {1, 0, 0, 0, 0, 0, 0, 0});
  // The sentinel text shows that a refused read leaves the output as it was.
  std::wstring text = L"untouched";
  EXPECT_FALSE(ReadRegistryString(RegistryRoot::kCurrentUser, Key(), L"OnlyTerminator", &text));
  EXPECT_EQ(text, L"untouched");
  EXPECT_FALSE(ReadRegistryString(RegistryRoot::kCurrentUser, Key(), L"Missing", &text));
  EXPECT_TRUE(ReadRegistryString(RegistryRoot::kCurrentUser, Key(), L"Expandable", &text));
  EXPECT_EQ(text, L"%SystemRoot%\\x");
  // The sentinel 7 must survive both refused DWORD reads.
  std::uint32_t number = 7;
  EXPECT_FALSE(ReadRegistryDword(RegistryRoot::kCurrentUser, Key(), L"BinaryNumber", &number));
  EXPECT_FALSE(ReadRegistryDword(RegistryRoot::kCurrentUser, Key(), L"WideNumber", &number));
  EXPECT_EQ(number, 7u);
}

TEST_F(RegistryAccessTest, DefaultValueThroughANullName) {
  ASSERT_TRUE(WriteRegistryString(RegistryRoot::kCurrentUser, Key(), nullptr, L"server"));
  std::wstring text;
  EXPECT_TRUE(ReadRegistryString(RegistryRoot::kCurrentUser, Key(), nullptr, &text));
  EXPECT_EQ(text, L"server");
  // A null name also deletes the default value, so the read after it fails.
  EXPECT_TRUE(DeleteRegistryValue(RegistryRoot::kCurrentUser, Key(), nullptr));
  EXPECT_FALSE(ReadRegistryString(RegistryRoot::kCurrentUser, Key(), nullptr, &text));
}

TEST_F(RegistryAccessTest, DeletingFromAMissingKeySucceedsSilently) {
  // The cursor's NewText holds only what is logged after the cursor is made, so the final check
  // sees only these two deletes.
  LogCursor log;
  std::wstring missing = machine_.ScratchKey() + L"\\Nope";
  // The key itself is missing here, and on the next line only the value is missing; both count as
  // success and log nothing.
  EXPECT_TRUE(DeleteRegistryValue(RegistryRoot::kCurrentUser, missing.c_str(), L"X"));
  EXPECT_TRUE(DeleteRegistryValue(RegistryRoot::kCurrentUser, Key(), L"X"));
  EXPECT_EQ(log.NewText(), "");
}

TEST_F(RegistryAccessTest, DeleteTreeRejectsUnusablePathsAndReportsMissingParents) {
  // A path with a single part, one ending in a backslash, and an empty path are all refused with
  // the same code.
  EXPECT_EQ(DeleteRegistryTree(RegistryRoot::kCurrentUser, L"Vellmora"), 87u);
  EXPECT_EQ(DeleteRegistryTree(RegistryRoot::kCurrentUser, L"SOFTWARE\\"), 87u);
  EXPECT_EQ(DeleteRegistryTree(RegistryRoot::kCurrentUser, L""), 87u);
  // A path whose parent keys do not exist gets a code of its own, different from the unusable
  // paths above.
  EXPECT_EQ(DeleteRegistryTree(RegistryRoot::kCurrentUser, machine_.ScratchKey() + L"\\No\\Key"),
            2u);

  std::wstring tree = machine_.ScratchKey() + L"\\Tree";
  // Writing a value two levels below Tree creates Tree, Deep and Er, so the delete has nested keys
  // to remove.
  ASSERT_TRUE(WriteRegistryString(RegistryRoot::kCurrentUser, (tree + L"\\Deep\\Er").c_str(),
                                  L"V", L"x"));
  EXPECT_EQ(DeleteRegistryTree(RegistryRoot::kCurrentUser, tree), 0u);
  platform::RegistryKey gone;
  // Opening the deleted root fails as not found, so the whole tree went, not just its leaves.
  EXPECT_EQ(platform::RegOpenKeyExW(RegistryRoot::kCurrentUser, tree, platform::kKeyRead, &gone),
            platform::kErrorFileNotFound);
}

// Only a key with nothing in it goes; one that holds a value or a sub-key stays as it is.
TEST_F(RegistryAccessTest, DeleteKeyIfEmptyTakesOnlyAnEmptyKey) {
  // Each row fills the Vendor key with at most one value or one sub-key, and names the code
  // DeleteRegistryKeyIfEmpty must return.
  struct Case {
    const char* name;
    const wchar_t* value;    // written into the key, null: none
    const wchar_t* sub_key;  // created below it, null: none
    platform::Win32Error result;
  };
  // An empty value name writes the key's default value, and that alone also keeps the key from
  // being deleted.
  const Case cases[] = {
      {"empty", nullptr, nullptr, platform::kErrorSuccess},
      {"a value", L"Name", nullptr, platform::kErrorDirNotEmpty},
      {"a default value", L"", nullptr, platform::kErrorDirNotEmpty},
      {"a sub-key", nullptr, L"Record", platform::kErrorDirNotEmpty},
  };
  // One path serves every row; the tree delete at the end of each pass leaves it absent for the
  // next row.
  const std::wstring key = machine_.ScratchKey() + L"\\Vendor";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::RegistryKey created;
    // The key is created on its own so that the empty row has an existing key. The handle is
    // closed before the delete runs.
    ASSERT_EQ(platform::RegCreateKeyExW(RegistryRoot::kCurrentUser, key, platform::kKeyWrite,
                                        &created),
              0u);
    created.Close();
    if (c.value) {
      ASSERT_TRUE(WriteRegistryString(RegistryRoot::kCurrentUser, key.c_str(), c.value, L"x"));
    }
    if (c.sub_key) {
      // Writing a value into the sub-key path creates the sub-key below Vendor.
      ASSERT_TRUE(WriteRegistryString(RegistryRoot::kCurrentUser,
                                      (key + L"\\" + c.sub_key).c_str(), L"V", L"x"));
    }
    LogCursor log;
    EXPECT_EQ(DeleteRegistryKeyIfEmpty(RegistryRoot::kCurrentUser, key), c.result);
    // The key must still be present exactly when the result is not success.
    EXPECT_EQ(RegistryKeyPresent(RegistryRoot::kCurrentUser, key.c_str()),
              c.result != platform::kErrorSuccess);
    // Neither a delete nor a refusal because the key is not empty writes any log line.
    EXPECT_EQ(log.NewText(), "");
    DeleteRegistryTree(RegistryRoot::kCurrentUser, key);
  }
  // The last row's tree delete removed the key, so a further call reports it as not found.
  EXPECT_EQ(DeleteRegistryKeyIfEmpty(RegistryRoot::kCurrentUser, key), platform::kErrorFileNotFound);
}

TEST_F(RegistryAccessTest, AbsentOrEqualsComparesIgnoringCase) {
  std::wstring missing = machine_.ScratchKey() + L"\\Missing";
  // A missing key counts as absent, so the call returns true without comparing anything.
  EXPECT_TRUE(RegistryKeyAbsentOrStringEquals(RegistryRoot::kCurrentUser, missing.c_str(),
                                              nullptr, L"x"));
  ASSERT_TRUE(WriteRegistryString(RegistryRoot::kCurrentUser, Key(), L"Other", L"1"));
  // The key exists but has no default value, only Other. That is neither absent nor equal, so the
  // result is false.
  EXPECT_FALSE(RegistryKeyAbsentOrStringEquals(RegistryRoot::kCurrentUser, Key(), nullptr,
                                               L"C:\\Vellmora\\VLMServ.exe"));
  ASSERT_TRUE(WriteRegistryString(RegistryRoot::kCurrentUser, Key(), nullptr,
                                  L"C:\\VELLMORA\\vlmserv.exe"));
  // The stored default differs only in letter case from the expected text, and still counts as
  // equal.
  EXPECT_TRUE(RegistryKeyAbsentOrStringEquals(RegistryRoot::kCurrentUser, Key(), nullptr,
                                              L"C:\\Vellmora\\VLMServ.exe"));
  EXPECT_FALSE(RegistryStringEquals(RegistryRoot::kCurrentUser, Key(), nullptr, L"C:\\Other"));
}

// kind names the operation the fault hits, act runs one helper on the key, and line is the exact
// log line expected.
struct FailureCase {
  const char* kind;
  bool (*act)(const wchar_t* key);
  const char* line;
};

TEST_F(RegistryAccessTest, FailedWritesAndDeletesLeaveOneFailureLine) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  // Each row denies one operation on the product key. It expects the helper to return false and
  // log one line giving the action, root, key, value name ((Default) for a null name) and the
  // injected error's number. The two delete rows run the same call; the fault kind decides whether
  // opening the key or deleting the value fails.
  const FailureCase cases[] = {
      {"reg_create",
       [](const wchar_t* key) {
         return WriteRegistryString(RegistryRoot::kLocalMachine, key, L"InstallDir", L"x");
       },
       "REGISTRY FAILURE: action=create/open string, root=HKLM, key=SOFTWARE\\Ostrevin\\Vellmora, "
       "value=InstallDir, win32Error=5."},
      {"reg_set",
       [](const wchar_t* key) {
         return WriteRegistryDword(RegistryRoot::kLocalMachine, key, L"AdbPort", 1);
       },
       "REGISTRY FAILURE: action=set DWORD, root=HKLM, key=SOFTWARE\\Ostrevin\\Vellmora, "
       "value=AdbPort, win32Error=5."},
      {"reg_set",
       [](const wchar_t* key) {
         return WriteRegistryString(RegistryRoot::kLocalMachine, key, nullptr, L"x");
       },
       "REGISTRY FAILURE: action=set string, root=HKLM, key=SOFTWARE\\Ostrevin\\Vellmora, "
       "value=(Default), win32Error=5."},
      {"reg_open",
       [](const wchar_t* key) {
         return DeleteRegistryValue(RegistryRoot::kLocalMachine, key, L"AdbPort");
       },
       "REGISTRY FAILURE: action=open for delete, root=HKLM, key=SOFTWARE\\Ostrevin\\Vellmora, "
       "value=AdbPort, win32Error=5."},
      {"reg_delete_value",
       [](const wchar_t* key) {
         return DeleteRegistryValue(RegistryRoot::kLocalMachine, key, L"AdbPort");
       },
       "REGISTRY FAILURE: action=delete value, root=HKLM, key=SOFTWARE\\Ostrevin\\Vellmora, "
       "value=AdbPort, win32Error=5."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Rewrites AdbPort before each row so that the delete rows find it. The fault is injected only
    // afterwards, so this write is not hit by it.
    ASSERT_TRUE(WriteRegistryDword(RegistryRoot::kLocalMachine, kProductKey, L"AdbPort", 5565));
    LogCursor log;
    // The fault pattern names the key with its root prefix, while act passes the key without it.
    sim::InjectFault({c.kind, L"HKLM\\SOFTWARE\\Ostrevin\\Vellmora", 1, platform::kErrorAccessDenied});
    EXPECT_FALSE(c.act(kProductKey));
    std::vector<std::string> lines = log.NewLines();
    ASSERT_EQ(lines.size(), 1u) << log.NewText();
    EXPECT_EQ(lines[0], c.line);
    // Clears the fault so the next row's rewrite of AdbPort succeeds.
    sim::ClearFaults();
  }
#endif
}

// HKLM always means the 64-bit view; only the one 32-bit reader sees SOFTWARE\WOW6432Node.
TEST_F(RegistryAccessTest, TheViewFollowsTheRootAndTheThirtyTwoBitReadIsExplicit) {
  const wchar_t* key = L"SOFTWARE\\Ostrevin\\ViewTest";
  platform::RegistryKey narrow;
  // The key is created with the 32-bit view flag, so InstallDir lands where only a 32-bit reader
  // looks.
  ASSERT_EQ(platform::RegCreateKeyExW(RegistryRoot::kLocalMachine, key,
                                      platform::kKeySetValue | platform::kKeyWow64_32Key, &narrow),
            0u);
  std::vector<std::uint8_t> text = ToUtf16LeBytes(L"D:\\Pellucador_kta5", true);
  ASSERT_EQ(platform::RegSetValueExW(narrow, L"InstallDir", platform::kRegSz, text.data(),
                                     static_cast<std::uint32_t>(text.size())),
            0u);
  narrow.Close();
  std::wstring read;
  // The plain local-machine read looks in the 64-bit view and so does not find the value written
  // above.
  EXPECT_FALSE(ReadRegistryString(RegistryRoot::kLocalMachine, key, L"InstallDir", &read));
  ASSERT_TRUE(ReadRegistryString32BitView(key, L"InstallDir", &read));
  EXPECT_EQ(read, L"D:\\Pellucador_kta5");

  // The helper's write goes to the 64-bit view. The 32-bit reader cannot see Wide, and opening the
  // key with the 64-bit flag succeeds.
  ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, key, L"Wide", L"64"));
  EXPECT_FALSE(ReadRegistryString32BitView(key, L"Wide", &read)) << "written to the 64-bit view";
  platform::RegistryKey wide;
  EXPECT_EQ(platform::RegOpenKeyExW(RegistryRoot::kLocalMachine, key,
                                    platform::kKeyQueryValue | platform::kKeyWow64_64Key, &wide),
            0u);
  // The current-user root gets no view flag at all.
  EXPECT_EQ(ViewMaskOf(RegistryRoot::kCurrentUser), 0u);

  platform::RegistryKey parent;
  // Cleanup opens the parent in the 32-bit view, where ViewTest was first created, with the rights
  // a tree delete needs.
  ASSERT_EQ(platform::RegOpenKeyExW(RegistryRoot::kLocalMachine, L"SOFTWARE\\Ostrevin",
                                    platform::kKeyWow64_32Key | platform::kKeyRead |
                                        platform::kKeyWrite | platform::kDelete,
                                    &parent),
            0u);
  EXPECT_EQ(platform::RegDeleteTreeW(parent, L"ViewTest"), 0u);
}

}  // namespace
}  // namespace vellmora::testing
