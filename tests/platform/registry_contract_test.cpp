/*
 * Contract tests that pin down how the platform registry calls behave, with the same expectations
 * checked on Windows and, where they differ, against Wine's own behaviour. The RegistryContract
 * fixture creates a per-test scratch key under HKEY_CURRENT_USER in SetUp. Most tests write values
 * or sub-keys below that key and read them back, often through handles opened afresh by path.
 * MachineRegistryContract and ClassesRootContract work under HKEY_LOCAL_MACHINE and
 * HKEY_CLASSES_ROOT instead. They derive a unique key name from the scratch key, skip when the
 * machine hive is not writable, and delete what they wrote in TearDown.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "support/test_machine.h"
#include "support/wine_detection.h"

namespace {

using namespace platform;
using vellmora::testing::TestMachine;

// Short aliases for the two roots the tests write to.
constexpr RegistryRoot kUser = RegistryRoot::kCurrentUser;
constexpr RegistryRoot kMachine = RegistryRoot::kLocalMachine;
// Read, write and delete together, so one handle can serve every step of a test that creates,
// changes and removes keys.
constexpr std::uint32_t kAll = kKeyRead | kKeyWrite | kDelete;

// REG_SZ data as the registry holds it: UTF-16LE with its terminating zero.
std::vector<std::uint8_t> Utf16(const std::u16string& text) {
  std::vector<std::uint8_t> data;
  // Each UTF-16 unit becomes two bytes, low byte first; u"ab" gives 61 00 62 00 and then the 00 00
  // terminator, six bytes in all.
  for (char16_t unit : text) {
    data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    data.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

// Byte count of a buffer in the 32-bit form the registry calls take for sizes.
std::uint32_t Size(const std::vector<std::uint8_t>& data) {
  return static_cast<std::uint32_t>(data.size());
}

class RegistryContract : public ::testing::Test {
 protected:
  // Creates or opens the scratch key with full access; an assertion failure here stops the test
  // before its body runs.
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(kUser, machine_.ScratchKey(), kAll, &scratch_), kErrorSuccess);
  }
  // Path of a child of the scratch key: for "Tree" it is the scratch path followed by \Tree. Tests
  // open these from the user root rather than through scratch_.
  std::wstring Sub(const std::wstring& name) const { return machine_.ScratchKey() + L"\\" + name; }

  // Declared before scratch_, so it exists before SetUp asks it for the scratch key's path.
  TestMachine machine_;
  RegistryKey scratch_;
};

// Eight UTF-16 units plus the terminator give 8 × 2 + 2 = 18 bytes. The test covers three query
// modes: a null buffer asks for size only, a short buffer fails but still reports the size needed,
// and a large enough buffer receives exactly the stored bytes.
TEST_F(RegistryContract, QueriesReportTypeAndSizeInBytesAndAskForMoreRoom) {
  std::vector<std::uint8_t> text = Utf16(u"Vellmora");
  ASSERT_EQ(RegSetValueExW(scratch_, L"Name", kRegSz, text.data(), Size(text)), kErrorSuccess);

  std::uint32_t type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(scratch_, L"Name", &type, nullptr, &size), kErrorSuccess);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(size, 18u);

  // The four-byte buffer is 14 bytes short. The call fails with more-data but still overwrites
  // size with the 18 bytes needed.
  std::vector<std::uint8_t> small(4, 0xEE);
  size = Size(small);
  EXPECT_EQ(RegQueryValueExW(scratch_, L"Name", &type, small.data(), &size), kErrorMoreData);
  EXPECT_EQ(size, 18u);

  std::vector<std::uint8_t> exact(18);
  size = Size(exact);
  ASSERT_EQ(RegQueryValueExW(scratch_, L"Name", &type, exact.data(), &size), kErrorSuccess);
  EXPECT_EQ(exact, text);
  EXPECT_EQ(size, 18u);

  // A 64-byte buffer must report the stored 18 bytes, not its own capacity, and a null type
  // pointer is accepted. Only the first 18 bytes are compared, since the rest keep their 0xEE
  // filler.
  std::vector<std::uint8_t> roomy(64, 0xEE);
  size = Size(roomy);
  ASSERT_EQ(RegQueryValueExW(scratch_, L"Name", nullptr, roomy.data(), &size), kErrorSuccess);
  EXPECT_EQ(size, 18u);
  EXPECT_EQ(std::vector<std::uint8_t>(roomy.begin(), roomy.begin() + 18), text);
}

// After the flush the value is read through a second, read-only handle opened by path, so it is
// found by lookup rather than through the handle that wrote it.
TEST_F(RegistryContract, AFlushedValueIsThereForTheNextOpening) {
  std::vector<std::uint8_t> text = Utf16(u"state=preserved");
  ASSERT_EQ(RegSetValueExW(scratch_, L"Journal", kRegSz, text.data(), Size(text)), kErrorSuccess);
  ASSERT_EQ(RegFlushKey(scratch_), kErrorSuccess);
  RegistryKey again;
  ASSERT_EQ(RegOpenKeyExW(kUser, machine_.ScratchKey(), kKeyRead, &again), kErrorSuccess);
  std::vector<std::uint8_t> read(text.size());
  std::uint32_t size = Size(read);
  ASSERT_EQ(RegQueryValueExW(again, L"Journal", nullptr, read.data(), &size), kErrorSuccess);
  EXPECT_EQ(read, text);
}

TEST_F(RegistryContract, ValuesKeepTheirTypeAndExactBytes) {
  std::uint8_t dword[4] = {0x2A, 0, 0, 0};
  std::uint8_t binary[3] = {1, 0, 2};
  std::vector<std::uint8_t> expand = Utf16(u"%SystemRoot%\\x");
  struct Case {
    const wchar_t* name;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {L"Dword", kRegDword, {dword, dword + 4}},
      {L"Binary", kRegBinary, {binary, binary + 3}},
      {L"Expand", kRegExpandSz, expand},
      {L"Empty", kRegBinary, {}},
      {L"EightByteDword", kRegDword, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    // An empty case passes a null data pointer with size 0, so an empty value is stored without
    // any buffer at all.
    ASSERT_EQ(RegSetValueExW(scratch_, c.name, c.type, c.data.empty() ? nullptr : c.data.data(),
                             Size(c.data)),
              kErrorSuccess)
        << c.name;
  }
  // 32 bytes exceed every case, so each query succeeds and size shrinks to the stored length
  // before read is trimmed. The eight-byte DWORD comes back with all eight bytes, showing the type
  // does not limit the stored length.
  for (const Case& c : cases) {
    std::vector<std::uint8_t> read(32);
    std::uint32_t type = 0, size = Size(read);
    ASSERT_EQ(RegQueryValueExW(scratch_, c.name, &type, read.data(), &size), kErrorSuccess)
        << c.name;
    read.resize(size);
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(read, c.data) << c.name;
  }
}

// A null name and an empty name address the same unnamed default value: it is set through nullptr,
// read and deleted through L"", and then reported gone through nullptr. A fresh scratch key has no
// default value, so the first query is not-found.
TEST_F(RegistryContract, TheDefaultValueIsNamedByNullOrEmpty) {
  std::uint32_t type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(scratch_, nullptr, &type, nullptr, &size), kErrorFileNotFound);
  std::vector<std::uint8_t> text = Utf16(u"default");
  ASSERT_EQ(RegSetValueExW(scratch_, nullptr, kRegSz, text.data(), Size(text)), kErrorSuccess);
  ASSERT_EQ(RegQueryValueExW(scratch_, L"", &type, nullptr, &size), kErrorSuccess);
  EXPECT_EQ(size, Size(text));
  ASSERT_EQ(RegDeleteValueW(scratch_, L""), kErrorSuccess);
  EXPECT_EQ(RegQueryValueExW(scratch_, nullptr, &type, nullptr, &size), kErrorFileNotFound);
}

// The key is created as MixedCase and reopened as MIXEDCASE, and the value written as Flag is
// found as fLaG.
TEST_F(RegistryContract, KeyAndValueNamesIgnoreLetterCase) {
  RegistryKey created;
  ASSERT_EQ(RegCreateKeyExW(kUser, Sub(L"MixedCase"), kAll, &created), kErrorSuccess);
  std::uint8_t one[4] = {1, 0, 0, 0};
  ASSERT_EQ(RegSetValueExW(created, L"Flag", kRegDword, one, 4), kErrorSuccess);
  RegistryKey opened;
  ASSERT_EQ(RegOpenKeyExW(kUser, Sub(L"MIXEDCASE"), kKeyRead, &opened), kErrorSuccess);
  std::uint32_t type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(opened, L"fLaG", &type, nullptr, &size), kErrorSuccess);
  EXPECT_EQ(type, kRegDword);
}

// Six writes name five distinct values, because alpha is written twice, and deleting Gone leaves
// four. So index 4 is the first to report no more items, and rewriting alpha keeps its first
// position.
TEST_F(RegistryContract, ValuesEnumerateInTheOrderTheyWereFirstCreated) {
  std::uint8_t one[4] = {1, 0, 0, 0};
  for (const wchar_t* name : {L"Zeta", L"alpha", L"Mid", L"alpha", L"Gone", L"Last"}) {
    ASSERT_EQ(RegSetValueExW(scratch_, name, kRegDword, one, 4), kErrorSuccess);
  }
  ASSERT_EQ(RegDeleteValueW(scratch_, L"Gone"), kErrorSuccess);
  std::vector<std::wstring> names;
  std::wstring name;
  std::uint32_t type = 0;
  for (std::uint32_t index = 0; RegEnumValueW(scratch_, index, &name, &type) == kErrorSuccess;
       ++index) {
    names.push_back(name);
    EXPECT_EQ(type, kRegDword);
  }
  EXPECT_EQ(RegEnumValueW(scratch_, 4, &name, &type), kErrorNoMoreItems);
  // Wine's sorted order is still checked before the skip, so a change in either platform's order
  // fails the test.
  if (vellmora::testing::RunningUnderWine()) {
    EXPECT_EQ(names, (std::vector<std::wstring>{L"alpha", L"Last", L"Mid", L"Zeta"}));
    GTEST_SKIP() << "Wine enumerates a key's values sorted by name; Windows in creation order";
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Zeta", L"alpha", L"Mid", L"Last"}));
}

// A failed open leaves the key closed, and a missing intermediate key (Missing\Deeper) gives the
// same not-found as a missing leaf. Query, delete-value and delete-tree on absent names all report
// not-found.
TEST_F(RegistryContract, MissingKeysAndValuesAreNotFound) {
  RegistryKey key;
  EXPECT_EQ(RegOpenKeyExW(kUser, Sub(L"Missing"), kKeyRead, &key), kErrorFileNotFound);
  EXPECT_FALSE(key.IsOpen());
  EXPECT_EQ(RegOpenKeyExW(kUser, Sub(L"Missing\\Deeper"), kKeyRead, &key), kErrorFileNotFound);
  std::uint32_t type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(scratch_, L"Missing", &type, nullptr, &size), kErrorFileNotFound);
  EXPECT_EQ(RegDeleteValueW(scratch_, L"Missing"), kErrorFileNotFound);
  EXPECT_EQ(RegDeleteTreeW(scratch_, L"Missing"), kErrorFileNotFound);
}

// Creating Tree\Branch\Leaf creates Tree and Branch as well. Deleting Tree through scratch_
// removes the whole chain with its value but leaves Sibling, and a second delete-tree finds
// nothing.
TEST_F(RegistryContract, CreateMakesMissingParentsAndDeleteTreeRemovesEverythingBelow) {
  RegistryKey deep;
  ASSERT_EQ(RegCreateKeyExW(kUser, Sub(L"Tree\\Branch\\Leaf"), kAll, &deep), kErrorSuccess);
  std::uint8_t one[4] = {1, 0, 0, 0};
  ASSERT_EQ(RegSetValueExW(deep, L"Value", kRegDword, one, 4), kErrorSuccess);
  deep.Close();
  RegistryKey sibling;
  ASSERT_EQ(RegCreateKeyExW(kUser, Sub(L"Sibling"), kAll, &sibling), kErrorSuccess);

  ASSERT_EQ(RegDeleteTreeW(scratch_, L"Tree"), kErrorSuccess);
  RegistryKey probe;
  EXPECT_EQ(RegOpenKeyExW(kUser, Sub(L"Tree\\Branch\\Leaf"), kKeyRead, &probe), kErrorFileNotFound);
  EXPECT_EQ(RegOpenKeyExW(kUser, Sub(L"Tree"), kKeyRead, &probe), kErrorFileNotFound);
  EXPECT_EQ(RegOpenKeyExW(kUser, Sub(L"Sibling"), kKeyRead, &probe), kErrorSuccess);
  EXPECT_EQ(RegDeleteTreeW(scratch_, L"Tree"), kErrorFileNotFound);
}

// Parent gets the sub-key Leaf and a value of its own. RegDeleteKeyExW refuses Parent while Leaf
// exists, removes Leaf, and reports not-found for Leaf a second time; then it removes Parent,
// which by then holds only its value.
TEST_F(RegistryContract, DeleteKeyRemovesALeafWithItsValuesButNeverAKeyWithSubKeys) {
  RegistryKey parent;
  ASSERT_EQ(RegCreateKeyExW(kUser, Sub(L"Parent\\Leaf"), kAll, &parent), kErrorSuccess);
  // The same RegistryKey object now refers to Parent rather than Leaf, so the later value and
  // delete calls go through Parent.
  ASSERT_EQ(RegOpenKeyExW(kUser, Sub(L"Parent"), kAll, &parent), kErrorSuccess);
  std::uint8_t one[4] = {1, 0, 0, 0};
  ASSERT_EQ(RegSetValueExW(parent, L"Value", kRegDword, one, 4), kErrorSuccess);

  // The parent has a sub-key: it stays whole, values and all.
  EXPECT_EQ(RegDeleteKeyExW(scratch_, L"Parent", 0), kErrorAccessDenied);
  std::uint32_t type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(parent, L"Value", &type, nullptr, &size), kErrorSuccess);

  EXPECT_EQ(RegDeleteKeyExW(parent, L"Leaf", 0), kErrorSuccess);
  RegistryKey probe;
  EXPECT_EQ(RegOpenKeyExW(kUser, Sub(L"Parent\\Leaf"), kKeyRead, &probe), kErrorFileNotFound);
  EXPECT_EQ(RegDeleteKeyExW(parent, L"Leaf", 0), kErrorFileNotFound);
  // A key with values only is a leaf.
  EXPECT_EQ(RegDeleteKeyExW(scratch_, L"Parent", 0), kErrorSuccess);
  EXPECT_EQ(RegOpenKeyExW(kUser, Sub(L"Parent"), kKeyRead, &probe), kErrorFileNotFound);
}

// The handle doomed outlives its key. After the tree is deleted, writes and reads through it
// report key-deleted rather than not-found.
TEST_F(RegistryContract, AKeyDeletedWhileOpenReportsKeyDeleted) {
  RegistryKey doomed;
  ASSERT_EQ(RegCreateKeyExW(kUser, Sub(L"Doomed"), kAll, &doomed), kErrorSuccess);
  ASSERT_EQ(RegDeleteTreeW(scratch_, L"Doomed"), kErrorSuccess);
  std::uint8_t one[4] = {1, 0, 0, 0};
  EXPECT_EQ(RegSetValueExW(doomed, L"Value", kRegDword, one, 4), kErrorKeyDeleted);
  std::uint32_t type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(doomed, L"Value", &type, nullptr, &size), kErrorKeyDeleted);

  // A new key of the same name is not the one the handle had.
  RegistryKey reborn;
  ASSERT_EQ(RegCreateKeyExW(kUser, Sub(L"Doomed"), kAll, &reborn), kErrorSuccess);
  EXPECT_EQ(RegSetValueExW(doomed, L"Value", kRegDword, one, 4), kErrorKeyDeleted);
}

// The scratch key is reopened with read access only, so setting a value through that handle is
// denied even though scratch_ can write to the same key.
TEST_F(RegistryContract, AKeyOpenedForReadingCannotBeWritten) {
  RegistryKey reader;
  ASSERT_EQ(RegOpenKeyExW(kUser, machine_.ScratchKey(), kKeyRead, &reader), kErrorSuccess);
  std::uint8_t one[4] = {1, 0, 0, 0};
  EXPECT_EQ(RegSetValueExW(reader, L"Value", kRegDword, one, 4), kErrorAccessDenied);
}

// HKLM writes are allowed only to an elevated process; the machine test key is removed after.
class MachineRegistryContract : public ::testing::Test {
 protected:
  // unique_ is the text after the scratch key's last backslash, so each run writes its own
  // sub-key. native_ is the key's path as the 64-bit view names it, and redirected_ is the same
  // key reached through WOW6432Node.
  void SetUp() override {
    const std::wstring& scratch = machine_.ScratchKey();
    unique_ = scratch.substr(scratch.rfind(L'\\') + 1);
    native_ = L"SOFTWARE\\VellmoraContractTests\\" + unique_;
    redirected_ = L"SOFTWARE\\WOW6432Node\\VellmoraContractTests\\" + unique_;
  }
  // The test key may exist in either view, so the parent is opened once per view and the unique
  // sub-key deleted there. A failed open, as happens without elevation, just passes over that
  // view, and delete results are ignored.
  void TearDown() override {
    for (std::uint32_t view : {kKeyWow64_64Key, kKeyWow64_32Key}) {
      RegistryKey parent;
      if (RegOpenKeyExW(kMachine, L"SOFTWARE\\VellmoraContractTests", kAll | view, &parent) ==
          kErrorSuccess) {
        RegDeleteTreeW(parent, unique_);
      }
    }
  }

  TestMachine machine_;
  std::wstring unique_, native_, redirected_;
};

TEST_F(MachineRegistryContract, TheThirtyTwoBitViewLivesBelowWow6432Node) {
  RegistryKey key32;
  // The key is created through the 32-bit view. Access denied means the process is not elevated,
  // and the test then skips instead of failing.
  Win32Error created = RegCreateKeyExW(kMachine, native_, kAll | kKeyWow64_32Key, &key32);
  if (created == kErrorAccessDenied) GTEST_SKIP() << "HKLM is not writable without elevation";
  ASSERT_EQ(created, kErrorSuccess);
  std::uint8_t seven[4] = {7, 0, 0, 0};
  ASSERT_EQ(RegSetValueExW(key32, L"View", kRegDword, seven, 4), kErrorSuccess);

  RegistryKey native;
  // In the 64-bit view the native path does not reach the key made through the 32-bit view. The
  // WOW6432Node path does reach it and holds the value 7.
  EXPECT_EQ(RegOpenKeyExW(kMachine, native_, kKeyRead | kKeyWow64_64Key, &native),
            kErrorFileNotFound);
  RegistryKey through_node;
  ASSERT_EQ(RegOpenKeyExW(kMachine, redirected_, kKeyRead | kKeyWow64_64Key, &through_node),
            kErrorSuccess);
  std::uint8_t read[4] = {};
  std::uint32_t type = 0, size = sizeof read;
  ASSERT_EQ(RegQueryValueExW(through_node, L"View", &type, read, &size), kErrorSuccess);
  EXPECT_EQ(read[0], 7);

  RegistryKey key64;
  // Creating the native path in the 64-bit view makes a separate, empty key, so View is not found
  // there.
  ASSERT_EQ(RegCreateKeyExW(kMachine, native_, kAll | kKeyWow64_64Key, &key64), kErrorSuccess);
  size = sizeof read;
  EXPECT_EQ(RegQueryValueExW(key64, L"View", &type, read, &size), kErrorFileNotFound);
}

// The children are created in the order beta, Alpha, gamma-longest. Query-info reports 3 sub-keys
// and a longest name of 13, the length of gamma-longest without a terminator. Enumeration returns
// them sorted without regard to letter case, Alpha before beta.
TEST_F(RegistryContract, SubKeysEnumerateAlphabeticallyWithTheLongestNameReported) {
  for (const wchar_t* name : {L"beta", L"Alpha", L"gamma-longest"}) {
    RegistryKey child;
    ASSERT_EQ(RegCreateKeyExW(kUser, Sub(name), kAll, &child), kErrorSuccess);
  }
  RegistryKey parent;
  // Query-value and enumerate-sub-keys rights are enough for both query-info and enumeration.
  ASSERT_EQ(RegOpenKeyExW(kUser, machine_.ScratchKey(), kKeyQueryValue | kKeyEnumerateSubKeys,
                          &parent),
            kErrorSuccess);
  std::uint32_t count = 0, longest = 0;
  ASSERT_EQ(RegQueryInfoKeyW(parent, &count, &longest), kErrorSuccess);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(longest, 13u);

  std::vector<std::wstring> names;
  std::wstring name;
  // A size of longest + 1, here 14, fits every name plus its terminator. The loop stops at the
  // first non-success, which for index 3 is no-more-items.
  for (std::uint32_t index = 0; RegEnumKeyExW(parent, index, longest + 1, &name) == kErrorSuccess;
       ++index) {
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Alpha", L"beta", L"gamma-longest"}));
  EXPECT_EQ(RegEnumKeyExW(parent, 3, longest + 1, &name), kErrorNoMoreItems);
  // The buffer counts the terminating zero.
  EXPECT_EQ(RegEnumKeyExW(parent, 2, longest, &name), kErrorMoreData);
}

// HKEY_CLASSES_ROOT over a class key of this test's own in both the machine's and the user's
// classes; removed after.
class ClassesRootContract : public ::testing::Test {
 protected:
  // Joins a fixed prefix with the scratch key's last path component, giving a class name unique to
  // this run.
  void SetUp() override {
    const std::wstring& scratch = machine_.ScratchKey();
    class_ = L"VellmoraContract." + scratch.substr(scratch.rfind(L'\\') + 1);
  }
  // Deletes the class from the machine's classes in the 64-bit view and from the user's classes.
  // Failures, such as a missing key or no elevation, are ignored.
  void TearDown() override {
    for (RegistryRoot root : {kMachine, kUser}) {
      RegistryKey classes;
      if (RegOpenKeyExW(root, root == kMachine ? L"SOFTWARE\\Classes" : L"Software\\Classes",
                        kAll | (root == kMachine ? kKeyWow64_64Key : 0), &classes) == kErrorSuccess) {
        RegDeleteTreeW(classes, class_);
      }
    }
  }
  // Creates root's Classes\key, along with any missing parents, and sets its default value to text
  // as REG_SZ. It returns the error of the first step that fails, so a non-elevated machine write
  // comes back as access denied.
  Win32Error Write(RegistryRoot root, const std::wstring& key, const std::u16string& text) {
    RegistryKey opened;
    std::wstring path = (root == kMachine ? L"SOFTWARE\\Classes\\" : L"Software\\Classes\\") + key;
    Win32Error error =
        RegCreateKeyExW(root, path, kAll | (root == kMachine ? kKeyWow64_64Key : 0), &opened);
    if (error != kErrorSuccess) return error;
    std::vector<std::uint8_t> data = Utf16(text);
    return RegSetValueExW(opened, nullptr, kRegSz, data.data(), Size(data));
  }
  std::u16string Read(const std::wstring& key) {
    RegistryKey opened;
    if (RegOpenKeyExW(RegistryRoot::kClassesRoot, key, kKeyQueryValue | kKeyWow64_64Key,
                      &opened) != kErrorSuccess) {
      return u"<absent>";
    }
    std::uint8_t data[256] = {};
    std::uint32_t type = 0, size = sizeof data;
    if (RegQueryValueExW(opened, nullptr, &type, data, &size) != kErrorSuccess) return u"<none>";
    std::u16string text;
    // Rebuilds UTF-16LE units two bytes at a time, stopping at the first zero unit or at size.
    // "machine" is stored as 16 bytes, and the loop stops at byte 14, the terminator.
    for (std::uint32_t i = 0; i + 1 < size && (data[i] || data[i + 1]); i += 2) {
      text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    }
    return text;
  }

  TestMachine machine_;
  std::wstring class_;
};

// Before the user keys exist, Shared resolves to the machine's value, even when asked for in lower
// case. Once the user's classes hold Shared and UserOnly, Shared shows the user's value and each
// one-sided key shows from its own side. The merged key then enumerates three sorted sub-keys,
// with Shared counted once.
TEST_F(ClassesRootContract, AUserKeyHidesTheMachinesAndSubKeysComeFromBoth) {
  Win32Error written = Write(kMachine, class_ + L"\\Shared", u"machine");
  if (written == kErrorAccessDenied) GTEST_SKIP() << "HKLM is not writable without elevation";
  ASSERT_EQ(written, kErrorSuccess);
  ASSERT_EQ(Write(kMachine, class_ + L"\\MachineOnly", u"machine only"), kErrorSuccess);
  EXPECT_EQ(Read(class_ + L"\\shared"), u"machine");

  ASSERT_EQ(Write(kUser, class_ + L"\\Shared", u"user"), kErrorSuccess);
  ASSERT_EQ(Write(kUser, class_ + L"\\UserOnly", u"user only"), kErrorSuccess);
  // Under Wine, a Shared that still shows the machine's value means the user's classes are not
  // merged in. The rest cannot hold, so the test skips.
  if (vellmora::testing::RunningUnderWine() && Read(class_ + L"\\Shared") == u"machine") {
    GTEST_SKIP() << "Wine's HKEY_CLASSES_ROOT shows only the machine's classes";
  }
  EXPECT_EQ(Read(class_ + L"\\Shared"), u"user");
  EXPECT_EQ(Read(class_ + L"\\MachineOnly"), u"machine only");
  EXPECT_EQ(Read(class_ + L"\\UserOnly"), u"user only");
  EXPECT_EQ(Read(class_ + L"\\Neither"), u"<absent>");

  RegistryKey parent;
  ASSERT_EQ(RegOpenKeyExW(RegistryRoot::kClassesRoot, class_,
                          kKeyQueryValue | kKeyEnumerateSubKeys | kKeyWow64_64Key, &parent),
            kErrorSuccess);
  std::uint32_t count = 0, longest = 0;
  ASSERT_EQ(RegQueryInfoKeyW(parent, &count, &longest), kErrorSuccess);
  std::vector<std::wstring> names;
  std::wstring name;
  for (std::uint32_t index = 0; RegEnumKeyExW(parent, index, longest + 1, &name) == kErrorSuccess;
       ++index) {
    names.push_back(name);
  }
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"MachineOnly", L"Shared", L"UserOnly"}));
}

}  // namespace
