// registry.txt: the registry every process of a machine shares, in a readable .reg-like form.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fork_child.h"
#include "platform/registry.h"
#include "platform/sim/registry_store.h"
#include "platform/sim/sim_control.h"
#include "support/test_machine.h"

namespace {

using namespace platform;
using sim::internal::ApplyRegistryText;
using sim::internal::FormatRegistry;
using sim::internal::InitialRegistry;
using sim::internal::ParseRegistry;
using sim::internal::RegistryNode;
using sim::internal::RegistryTree;
using sim_tests::RunInChild;
using vellmora::testing::TestMachine;

// The access mask used wherever a test needs to read, write and delete a key.
constexpr std::uint32_t kAll = kKeyRead | kKeyWrite | kDelete;

// The raw file, stamp line and any appended change records included.
std::string RegistryText(const TestMachine& machine) {
  std::ifstream in(machine.SimRoot() + "/registry.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A key of the current user's hive, open for everything.
RegistryKey CreatedUserKey(const std::wstring& path) {
  // A failed creation fails the test without stopping it, and an unopened key is returned.
  RegistryKey key;
  EXPECT_EQ(RegCreateKeyExW(RegistryRoot::kCurrentUser, path, kAll, &key), kErrorSuccess) << path;
  return key;
}

// registry.txt as a process that never read it before would parse it.
std::string FreshlyParsed(const TestMachine& machine) {
  std::string text = RegistryText(machine);
  // Drops the first line. Without a newline, npos + 1 wraps to 0 and nothing is dropped.
  text.erase(0, text.find('\n') + 1);  // the stamp line
  RegistryTree tree;
  std::string error;
  EXPECT_TRUE(ParseRegistry(text, &tree, &error)) << error;
  // Formatted, so the result can be compared as text with AsThisProcessSeesIt.
  return FormatRegistry(tree);
}

// The registry as this process holds it.
std::string AsThisProcessSeesIt() {
  std::string text;
  // ReadRegistry hands this process's tree to the callback. Here the callback only formats it and
  // reports success.
  sim::internal::ReadRegistry([&](RegistryTree& tree) {
    text = FormatRegistry(tree);
    return kErrorSuccess;
  });
  return text;
}

std::vector<std::uint8_t> Utf16(const std::u16string& text) {
  std::vector<std::uint8_t> data;
  for (char16_t unit : text) {
    data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    data.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  data.insert(data.end(), {0, 0});
  return data;
}

// Fails when the key cannot be opened, the query fails, or the data is not exactly 4 bytes; the
// value type is not checked.
bool ReadDword(RegistryRoot root, const std::wstring& key_path, const wchar_t* name,
               std::uint32_t* value) {
  RegistryKey key;
  if (RegOpenKeyExW(root, key_path, kKeyRead, &key) != kErrorSuccess) return false;
  std::uint8_t data[4];
  std::uint32_t type = 0, size = sizeof data;
  if (RegQueryValueExW(key, name, &type, data, &size) != kErrorSuccess || size != 4) return false;
  *value = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  return true;
}

TEST(SimRegistryFile, ValuesAreWrittenAsReadableText) {
  TestMachine machine;
  RegistryKey key;
  ASSERT_EQ(RegCreateKeyExW(RegistryRoot::kCurrentUser, L"Software\\Vellmora\\Tag \"x\"", kAll, &key),
            kErrorSuccess);
  std::vector<std::uint8_t> text = Utf16(u"C:\\Program Files\\\"Vellmora\"");
  // 0x2A and 0x01 form 0x12A, written as dword:0000012a.
  std::uint8_t dword[4] = {0x2A, 0x01, 0, 0};
  std::uint8_t qword[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<std::uint8_t> expand = Utf16(u"%TEMP%");
  ASSERT_EQ(RegSetValueExW(key, L"InstallDir", kRegSz, text.data(),
                           static_cast<std::uint32_t>(text.size())),
            kErrorSuccess);
  // A null name sets the key's default value, which is written as @.
  ASSERT_EQ(RegSetValueExW(key, nullptr, kRegSz, text.data(), static_cast<std::uint32_t>(text.size())),
            kErrorSuccess);
  ASSERT_EQ(RegSetValueExW(key, L"Count", kRegDword, dword, 4), kErrorSuccess);
  ASSERT_EQ(RegSetValueExW(key, L"Big", kRegQword, qword, 8), kErrorSuccess);
  ASSERT_EQ(RegSetValueExW(key, L"Expand", kRegExpandSz, expand.data(),
                           static_cast<std::uint32_t>(expand.size())),
            kErrorSuccess);
  std::string file = RegistryText(machine);
  EXPECT_NE(file.find("[HKEY_CURRENT_USER\\Software\\Vellmora\\Tag \"x\"]"), std::string::npos);
  // Backslashes and quotes inside a quoted string each gain a backslash.
  EXPECT_NE(file.find("\"InstallDir\"=\"C:\\\\Program Files\\\\\\\"Vellmora\\\"\""),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("@=\"C:\\\\Program Files"), std::string::npos);
  EXPECT_NE(file.find("\"Count\"=dword:0000012a"), std::string::npos);
  EXPECT_NE(file.find("\"Big\"=hex(b):01,02,03,04,05,06,07,08"), std::string::npos);
  EXPECT_NE(file.find("\"Expand\"=hex(2):25,00,54,00"), std::string::npos);
}

TEST(SimRegistryFile, TheTextFormRoundTripsEveryValue) {
  RegistryTree tree;
  // The key name holds quotes and brackets, the characters that could end a header early.
  auto* key = tree.Create(RegistryRoot::kLocalMachine, {L"SOFTWARE", L"Odd \"name\" ] ["});
  key->values.push_back({L"", kRegSz, Utf16(u"default")});
  key->values.push_back({L"quote\"back\\slash", kRegSz, Utf16(u"a\"b\\c")});
  key->values.push_back({L"Unicode \u00e9\u4e2d", kRegSz, Utf16(u"\u00e9\u4e2d\U0001F600")});
  // A string with no terminating zero must come back byte for byte, not padded.
  key->values.push_back({L"Unterminated", kRegSz, {'a', 0, 'b', 0}});
  key->values.push_back({L"Newline", kRegSz, Utf16(u"two\nlines")});
  key->values.push_back({L"Empty", kRegBinary, {}});
  // A dword of two bytes and a none value with data test that the type is kept apart from the
  // data's shape.
  key->values.push_back({L"ShortDword", kRegDword, {1, 2}});
  key->values.push_back({L"None", kRegNone, {9}});
  tree.Create(RegistryRoot::kCurrentUser, {L"Software", L"Empty Key"});

  RegistryTree parsed;
  std::string error;
  std::string text = FormatRegistry(tree);
  ASSERT_TRUE(ParseRegistry(text, &parsed, &error)) << error;
  // Formatting what was parsed gives the same text, so the format is stable over repeated round
  // trips.
  EXPECT_EQ(FormatRegistry(parsed), text);
  // Found with other letter cases, so key lookup ignores case.
  auto* back = parsed.Find(RegistryRoot::kLocalMachine, {L"software", L"ODD \"NAME\" ] ["});
  ASSERT_NE(back, nullptr);
  // The key's id survives parsing, so ids are part of the text.
  EXPECT_EQ(back->id, key->id);
  ASSERT_EQ(back->values.size(), key->values.size());
  for (size_t i = 0; i < key->values.size(); ++i) {
    EXPECT_EQ(back->values[i].name, key->values[i].name);
    EXPECT_EQ(back->values[i].type, key->values[i].type);
    EXPECT_EQ(back->values[i].data, key->values[i].data);
  }
  EXPECT_NE(parsed.Find(RegistryRoot::kCurrentUser, {L"Software", L"Empty Key"}), nullptr);
}

TEST(SimRegistryFile, AFileWrittenByAScriptIsRead) {
  TestMachine machine;
  // A header line and no stamp line, as a script would write it. The next registry call reads it.
  std::ofstream(machine.SimRoot() + "/registry.txt", std::ios::trunc)
      << "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vellmora]\n"
         "\"Port\"=dword:000013ad\n"
         "\"Blob\"=hex:01,02,\\\n  03\n";
  std::uint32_t port = 0;
  ASSERT_TRUE(ReadDword(RegistryRoot::kLocalMachine, L"SOFTWARE\\Vellmora", L"Port", &port));
  // dword:000013ad is 5037.
  EXPECT_EQ(port, 5037u);
  RegistryKey key;
  ASSERT_EQ(RegOpenKeyExW(RegistryRoot::kLocalMachine, L"SOFTWARE\\Vellmora", kKeyRead, &key),
            kErrorSuccess);
  std::uint8_t blob[8];
  std::uint32_t type = 0, size = sizeof blob;
  ASSERT_EQ(RegQueryValueExW(key, L"Blob", &type, blob, &size), kErrorSuccess);
  EXPECT_EQ(type, kRegBinary);
  EXPECT_EQ(size, 3u);
}

TEST(SimRegistryFile, ChangesOfAnotherProcessAreSeenAndNoneIsLost) {
  TestMachine machine;
  constexpr int kValues = 40;
  auto writer = [](const wchar_t* prefix) {
    return [prefix] {
      RegistryKey key;
      if (RegCreateKeyExW(RegistryRoot::kCurrentUser, L"Software\\Shared", kAll, &key) != 0) return 1;
      for (int i = 0; i < kValues; ++i) {
        std::uint8_t data[4] = {static_cast<std::uint8_t>(i), 0, 0, 0};
        std::wstring name = prefix + std::to_wstring(i);
        if (RegSetValueExW(key, name.c_str(), kRegDword, data, 4) != 0) return 2;
      }
      return 0;
    };
  };
  // Both children are started before either is waited for, so their appends can interleave.
  pid_t first = sim_tests::StartChild(writer(L"a"));
  pid_t second = sim_tests::StartChild(writer(L"b"));
  EXPECT_EQ(sim_tests::WaitChild(first).code, 0);
  EXPECT_EQ(sim_tests::WaitChild(second).code, 0);
  // All 80 values must be present with their own numbers: neither process's appends overwrote the
  // other's.
  for (const wchar_t* prefix : {L"a", L"b"}) {
    for (int i = 0; i < kValues; ++i) {
      std::uint32_t value = 99;
      std::wstring name = prefix + std::to_wstring(i);
      ASSERT_TRUE(ReadDword(RegistryRoot::kCurrentUser, L"Software\\Shared", name.c_str(), &value))
          << "value " << i;
      EXPECT_EQ(value, static_cast<std::uint32_t>(i));
    }
  }
}

TEST(SimRegistryFile, AKeyDeletedByAnotherProcessIsDeletedForOpenHandles) {
  TestMachine machine;
  RegistryKey key;
  ASSERT_EQ(RegCreateKeyExW(RegistryRoot::kCurrentUser, L"Software\\Doomed", kAll, &key),
            kErrorSuccess);
  // The child deletes the key that the parent still holds open.
  auto deleted = RunInChild([] {
    RegistryKey parent;
    if (RegOpenKeyExW(RegistryRoot::kCurrentUser, L"Software", kAll, &parent) != 0) return 1;
    return RegDeleteTreeW(parent, L"Doomed") == kErrorSuccess ? 0 : 2;
  });
  ASSERT_EQ(deleted.code, 0);
  std::uint8_t data[4] = {};
  // The parent's handle now refers to a deleted key; writing through it reports that instead of
  // making the key again.
  EXPECT_EQ(RegSetValueExW(key, L"x", kRegDword, data, 4), kErrorKeyDeleted);
}

TEST(SimRegistryFile, AStandardUserReadsButCannotChangeTheLocalMachine) {
  TestMachine machine;
  RegistryKey software;
  ASSERT_EQ(RegCreateKeyExW(RegistryRoot::kLocalMachine, L"SOFTWARE\\Vellmora", kAll, &software),
            kErrorSuccess);
  // Makes this process a standard user; the HKLM key was made while elevated.
  sim::SetElevated(false);
  RegistryKey key;
  // Creating a new HKLM key with write access is denied.
  EXPECT_EQ(RegCreateKeyExW(RegistryRoot::kLocalMachine, L"SOFTWARE\\Other", kKeySetValue, &key),
            kErrorAccessDenied);
  EXPECT_EQ(RegOpenKeyExW(RegistryRoot::kLocalMachine, L"SOFTWARE\\Vellmora", kKeySetValue, &key),
            kErrorAccessDenied);
  // Opening the same key for reading still works, and the user's own hive stays writable.
  EXPECT_EQ(RegOpenKeyExW(RegistryRoot::kLocalMachine, L"SOFTWARE\\Vellmora", kKeyRead, &key),
            kErrorSuccess);
  RegistryKey user;
  EXPECT_EQ(RegCreateKeyExW(RegistryRoot::kCurrentUser, L"Software\\Vellmora", kAll, &user),
            kErrorSuccess);
}

TEST(SimRegistryFile, NothingButHivesHangBelowTheLocalMachine) {
  TestMachine machine;
  RegistryKey key;
  // No new key may hang directly below HKLM, at any depth of the requested path.
  EXPECT_EQ(RegCreateKeyExW(RegistryRoot::kLocalMachine, L"Vellmora", kAll, &key),
            kErrorAccessDenied);
  EXPECT_EQ(RegCreateKeyExW(RegistryRoot::kLocalMachine, L"Vellmora\\Sub", kAll, &key),
            kErrorAccessDenied);
  // Below an existing hive such as SYSTEM, creation is allowed.
  EXPECT_EQ(RegCreateKeyExW(RegistryRoot::kLocalMachine, L"SYSTEM\\Vellmora", kAll, &key),
            kErrorSuccess);
}

TEST(SimRegistryFile, RecordedChangesReplayToTheSameRegistry) {
  RegistryTree tree = InitialRegistry();
  const std::vector<std::wstring> kept = {L"SOFTWARE", L"Kept"};
  const std::vector<std::wstring> emptied = {L"SOFTWARE", L"Emptied"};
  RegistryNode* kept_key = tree.Create(RegistryRoot::kLocalMachine, kept);
  kept_key->values.push_back({L"Name", kRegSz, Utf16(u"old")});
  kept_key->values.push_back({L"Old", kRegDword, {1, 0, 0, 0}});
  kept_key->values.push_back({L"", kRegSz, Utf16(u"default")});
  tree.Create(RegistryRoot::kLocalMachine, {L"SOFTWARE", L"Kept", L"Sub", L"Deeper"});
  RegistryNode* emptied_key = tree.Create(RegistryRoot::kLocalMachine, emptied);
  emptied_key->values.push_back({L"Gone", kRegSz, Utf16(u"x")});
  tree.Create(RegistryRoot::kLocalMachine, {L"SOFTWARE", L"Emptied", L"Child"});
  // The starting state, in text, on which the recorded changes are replayed.
  std::string before = FormatRegistry(tree);

  // Clears the record, so only the changes below are replayed.
  tree.changes.clear();
  // "NAME" replaces the value "Name", since value names match without regard to case.
  tree.SetValue(RegistryRoot::kLocalMachine, kept, kept_key, {L"NAME", kRegSz, Utf16(u"new")});
  tree.SetValue(RegistryRoot::kLocalMachine, kept, kept_key, {L"Added", kRegBinary, {9, 8}});
  // "old" deletes "Old" for the same reason. The empty name then deletes the default value.
  EXPECT_TRUE(tree.DeleteValue(RegistryRoot::kLocalMachine, kept, kept_key, L"old"));
  EXPECT_TRUE(tree.DeleteValue(RegistryRoot::kLocalMachine, kept, kept_key, L""));
  EXPECT_FALSE(tree.DeleteValue(RegistryRoot::kLocalMachine, kept, kept_key, L"Missing"));
  EXPECT_TRUE(tree.DeleteKey(RegistryRoot::kLocalMachine, {L"SOFTWARE", L"Kept", L"Sub"}));
  // The key is already gone, so a second delete reports false.
  EXPECT_FALSE(tree.DeleteKey(RegistryRoot::kLocalMachine, {L"SOFTWARE", L"Kept", L"Sub"}));
  tree.Create(RegistryRoot::kLocalMachine, {L"SOFTWARE", L"Kept", L"Sub"});  // a new id
  // The effect of emptying a key that has a value and a child must replay as well.
  tree.Empty(RegistryRoot::kLocalMachine, emptied, emptied_key);
  // Creating a deep path makes the missing keys above it too.
  tree.Create(RegistryRoot::kCurrentUser, {L"Software", L"New \"quoted\"", L"Deep"});
  tree.Create(RegistryRoot::kUsers, {L"S-1-5-18", L"Software"});

  RegistryTree replayed;
  std::string error;
  ASSERT_TRUE(ParseRegistry(before, &replayed, &error)) << error;
  // Applies the recorded text to a fresh parse of the starting state. The record is printed on
  // failure.
  ASSERT_TRUE(ApplyRegistryText(tree.changes, &replayed, &error)) << error << "\n" << tree.changes;
  EXPECT_EQ(FormatRegistry(replayed), FormatRegistry(tree)) << tree.changes;
  // Applying changes does not record them again.
  EXPECT_TRUE(replayed.changes.empty());
}

TEST(SimRegistryFile, AChangeIsAddedToTheFileWithoutRewritingIt) {
  TestMachine machine;
  RegistryKey key;
  ASSERT_EQ(RegCreateKeyExW(RegistryRoot::kLocalMachine, L"SOFTWARE\\Large", kAll, &key),
            kErrorSuccess);
  std::vector<std::uint8_t> data(2000, 0x5A);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(RegSetValueExW(key, (L"v" + std::to_wstring(i)).c_str(), kRegBinary, data.data(),
                             static_cast<std::uint32_t>(data.size())),
              kErrorSuccess);
  }
  struct stat before {};
  ASSERT_EQ(stat((machine.SimRoot() + "/registry.txt").c_str(), &before), 0);
  ASSERT_GT(before.st_size, 100 * 2000 * 3);
  std::uint8_t dword[4] = {7, 0, 0, 0};
  ASSERT_EQ(RegSetValueExW(key, L"Small", kRegDword, dword, 4), kErrorSuccess);
  struct stat after {};
  ASSERT_EQ(stat((machine.SimRoot() + "/registry.txt").c_str(), &after), 0);
  // The same inode means the file was appended to, not replaced.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
  // A single dword record adds under 200 bytes.
  EXPECT_LT(after.st_size - before.st_size, 200);
  // The file, appended record included, parses to the same registry this process holds.
  EXPECT_EQ(FreshlyParsed(machine), AsThisProcessSeesIt());
}

TEST(SimRegistryFile, ManyChangesKeepTheFileNearItsWholeSize) {
  TestMachine machine;
  RegistryKey key = CreatedUserKey(L"Software\\Churn");
  std::vector<std::uint8_t> data(1000);
  for (int i = 0; i < 1000; ++i) {
    std::fill(data.begin(), data.end(), static_cast<std::uint8_t>(i));
    ASSERT_EQ(RegSetValueExW(key, L"Churned", kRegBinary, data.data(),
                             static_cast<std::uint32_t>(data.size())),
              kErrorSuccess);
  }
  // About 3 KB of text a change, 3 MB in all: the records were folded in along the way.
  EXPECT_LT(RegistryText(machine).size(), 256u * 1024);
  // The last write used i = 999, so every byte is 999 mod 256, which is 231. The child checks the
  // first byte and the last.
  auto read_back = RunInChild([] {
    RegistryKey opened;
    if (RegOpenKeyExW(RegistryRoot::kCurrentUser, L"Software\\Churn", kKeyRead, &opened) != 0) {
      return 1;
    }
    std::vector<std::uint8_t> got(1000);
    std::uint32_t type = 0, size = 1000;
    if (RegQueryValueExW(opened, L"Churned", &type, got.data(), &size) != 0) return 2;
    return got[0] == static_cast<std::uint8_t>(999) && got[999] == got[0] ? 0 : 3;
  });
  EXPECT_EQ(read_back.code, 0);
  EXPECT_EQ(FreshlyParsed(machine), AsThisProcessSeesIt());
}

TEST(SimRegistryFile, ChangesOfEveryKindByAnotherProcessAreSeen) {
  TestMachine machine;
  RegistryKey kept = CreatedUserKey(L"Software\\Kept");
  RegistryKey doomed = CreatedUserKey(L"Software\\Doomed\\Sub");
  RegistryKey emptied = CreatedUserKey(L"Software\\Emptied\\Child");
  RegistryKey renewed = CreatedUserKey(L"Software\\Renewed");
  std::uint8_t one[4] = {1, 0, 0, 0};
  ASSERT_EQ(RegSetValueExW(kept, L"Changed", kRegDword, one, 4), kErrorSuccess);
  ASSERT_EQ(RegSetValueExW(kept, L"Deleted", kRegDword, one, 4), kErrorSuccess);
  // Taken before the child runs; it must differ from the view afterwards.
  std::string seen_before = AsThisProcessSeesIt();

  auto changed = RunInChild([] {
    RegistryKey parent, key;
    if (RegOpenKeyExW(RegistryRoot::kCurrentUser, L"Software", kAll, &parent) != 0) return 1;
    if (RegOpenKeyExW(RegistryRoot::kCurrentUser, L"Software\\Kept", kAll, &key) != 0) return 2;
    std::uint8_t two[4] = {2, 0, 0, 0};
    if (RegSetValueExW(key, L"Changed", kRegDword, two, 4) != 0) return 3;
    if (RegSetValueExW(key, L"New", kRegDword, two, 4) != 0) return 4;
    if (RegDeleteValueW(key, L"Deleted") != 0) return 5;
    if (RegDeleteTreeW(parent, L"Doomed") != 0) return 6;
    RegistryKey to_empty;
    if (RegOpenKeyExW(RegistryRoot::kCurrentUser, L"Software\\Emptied", kAll, &to_empty) != 0) {
      return 7;
    }
    if (RegDeleteTreeW(to_empty, L"") != 0) return 8;
    if (RegDeleteKeyExW(parent, L"Renewed", 0) != 0) return 9;
    RegistryKey again;
    if (RegCreateKeyExW(RegistryRoot::kCurrentUser, L"Software\\Renewed", kAll, &again) != 0) {
      return 10;
    }
    return 0;
  });
  ASSERT_EQ(changed.code, 0);

  std::string seen_after = AsThisProcessSeesIt();
  EXPECT_NE(seen_after, seen_before);
  // This process's updated view must equal a fresh parse of the file.
  EXPECT_EQ(seen_after, FreshlyParsed(machine));
  std::uint32_t value = 0;
  EXPECT_TRUE(ReadDword(RegistryRoot::kCurrentUser, L"Software\\Kept", L"Changed", &value));
  EXPECT_EQ(value, 2u);
  EXPECT_TRUE(ReadDword(RegistryRoot::kCurrentUser, L"Software\\Kept", L"New", &value));
  EXPECT_FALSE(ReadDword(RegistryRoot::kCurrentUser, L"Software\\Kept", L"Deleted", &value));
  RegistryKey probe;
  EXPECT_EQ(RegOpenKeyExW(RegistryRoot::kCurrentUser, L"Software\\Doomed", kKeyRead, &probe),
            kErrorFileNotFound);
  EXPECT_EQ(RegOpenKeyExW(RegistryRoot::kCurrentUser, L"Software\\Emptied\\Child", kKeyRead,
                          &probe),
            kErrorFileNotFound);
  EXPECT_EQ(RegOpenKeyExW(RegistryRoot::kCurrentUser, L"Software\\Emptied", kKeyRead, &probe),
            kErrorSuccess);
  // The key made again under the old name is another key for handles opened before.
  EXPECT_EQ(RegSetValueExW(renewed, L"x", kRegDword, one, 4), kErrorKeyDeleted);
  // A handle below a deleted tree is deleted too.
  EXPECT_EQ(RegSetValueExW(doomed, L"x", kRegDword, one, 4), kErrorKeyDeleted);
}

// Scripts on the host read registry.txt as it is: what a process appended is folded in when it
// ends normally.
TEST(SimRegistryFile, AProcessThatEndsLeavesTheFileWhole) {
  TestMachine machine;
  // The child ends through std::exit, a normal end, which folds its appended changes into the
  // file.
  auto ended = RunInChild([] {
    RegistryKey key;
    if (RegCreateKeyExW(RegistryRoot::kCurrentUser, L"Software\\Brief", kAll, &key) != 0) return 1;
    std::uint8_t data[4] = {3, 0, 0, 0};
    if (RegSetValueExW(key, L"Kept", kRegDword, data, 4) != 0) return 2;
    if (RegSetValueExW(key, L"Passing", kRegDword, data, 4) != 0) return 3;
    if (RegDeleteValueW(key, L"Passing") != 0) return 4;
    std::exit(0);
  });
  ASSERT_EQ(ended.code, 0);
  std::string text = RegistryText(machine);
  // No change record is left in the file after the fold.
  EXPECT_EQ(text.find("; change"), std::string::npos) << text;
  // A value set and then deleted leaves no trace.
  EXPECT_EQ(text.find("Passing"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Kept\"=dword:00000003"), std::string::npos) << text;
}

// A change is appended under an exclusive lock of the file; a reader waits for the whole of it.
TEST(SimRegistryFile, AReaderWaitsForAChangeBeingAppended) {
  TestMachine machine;
  RegistryKey key = CreatedUserKey(L"Software\\Busy");
  std::uint8_t one[4] = {1, 0, 0, 0};
  ASSERT_EQ(RegSetValueExW(key, L"V", kRegDword, one, 4), kErrorSuccess);
  // The shape of one appended change: a "; change" line, then a section as in .reg text.
  const std::string record = "; change\n\n[HKEY_CURRENT_USER\\Software\\Busy]\n\"V\"=dword:00000005\n";
  // Splits the record in the middle of the dword's digits, so a reader that did not wait would see
  // a broken record.
  const size_t half = record.find("0005");
  int fd = open((machine.SimRoot() + "/registry.txt").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  // The same exclusive lock that an append takes, held while the record is half written.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  ASSERT_EQ(write(fd, record.data(), half), static_cast<ssize_t>(half));
  pid_t reader = sim_tests::StartChild([] {
    std::uint32_t value = 0;
    return ReadDword(RegistryRoot::kCurrentUser, L"Software\\Busy", L"V", &value)
               ? static_cast<int>(value)
               : 99;
  });
  usleep(300 * 1000);
  int status = 0;
  // Still running after 300 ms with WNOHANG means the reader is blocked on the lock.
  EXPECT_EQ(waitpid(reader, &status, WNOHANG), 0) << "the reader did not wait";
  ASSERT_EQ(write(fd, record.data() + half, record.size() - half),
            static_cast<ssize_t>(record.size() - half));
  flock(fd, LOCK_UN);
  close(fd);
  // Once the record is complete and unlocked, the reader sees the new value, 5.
  EXPECT_EQ(sim_tests::WaitChild(reader).code, 5);
}

}  // namespace
