// Fault injection: what the sim makes fail on request, and the failures it produces by itself.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fork_child.h"
#include "platform/files.h"
#include "platform/network.h"
#include "platform/registry.h"
#include "platform/sim/sim_control.h"
#include "platform/volumes.h"
#include "support/test_machine.h"

namespace {

using namespace platform;
using vellmora::testing::ReadTestFile;
using vellmora::testing::TestMachine;
using vellmora::testing::WriteTestFile;

constexpr std::uint32_t kAll = kKeyRead | kKeyWrite | kDelete;

// nth picks which matching call fails, 1 being the first; error is what that call returns instead
// of acting. Fields not set here keep their defaults.
sim::Fault MakeFault(const std::string& kind, const std::wstring& pattern, int nth,
                     Win32Error error) {
  sim::Fault fault;
  fault.kind = kind;
  fault.path_pattern = pattern;
  fault.nth = nth;
  fault.error = error;
  return fault;
}

// Each test starts with file.txt, an empty dir folder, and an open HKCU\Software\Faults key in
// key_ that the registry value cases use.
class SimFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteTestFile(L"C:\\Sandbox\\file.txt", "content"));
    ASSERT_EQ(CreateDirectoryW(L"C:\\Sandbox\\dir"), kErrorSuccess);
    ASSERT_EQ(RegCreateKeyExW(RegistryRoot::kCurrentUser, L"Software\\Faults", kAll, &key_),
              kErrorSuccess);
  }

  TestMachine machine_;
  RegistryKey key_;
};

TEST_F(SimFaults, EveryKindFailsItsOperationOnceWithTheGivenError) {
  constexpr Win32Error kInjected = 1234;
  // Four zero bytes form the DWORD that the reg_set case writes.
  std::uint8_t data[4] = {};
  // Cases run in array order and build on each other: reg_create makes the key that
  // reg_delete_tree removes, and reg_set makes the value that reg_query and reg_delete_value then
  // need, while restore touches no registry state. The copy and move cases name their destination
  // as the pattern.
  struct Case {
    const char* kind;
    std::wstring pattern;
    std::function<Win32Error()> operation;
  } cases[] = {
      {"create_file", L"C:\\Sandbox\\file.txt",
       [] {
         UniqueHandle file;
         return CreateFileW(L"C:\\Sandbox\\file.txt", kGenericRead, kShareAll, kOpenExisting, 0,
                            &file);
       }},
      {"read", L"C:\\Sandbox\\file.txt",
       [] {
         UniqueHandle file;
         // The open is left unchecked; the armed kind is read, so the open does not match it.
         CreateFileW(L"C:\\Sandbox\\file.txt", kGenericRead, kShareAll, kOpenExisting, 0, &file);
         char buffer[4];
         std::uint32_t got = 0;
         return ReadFile(file.Get(), buffer, sizeof buffer, &got);
       }},
      {"write", L"C:\\Sandbox\\file.txt",
       [] {
         UniqueHandle file;
         CreateFileW(L"C:\\Sandbox\\file.txt", kGenericWrite, kShareAll, kOpenExisting, 0, &file);
         std::uint32_t written = 0;
         return WriteFile(file.Get(), "x", 1, &written);
       }},
      {"flush", L"C:\\Sandbox\\file.txt",
       [] {
         UniqueHandle file;
         CreateFileW(L"C:\\Sandbox\\file.txt", kGenericWrite, kShareAll, kOpenExisting, 0, &file);
         return FlushFileBuffers(file.Get());
       }},
      {"copy", L"C:\\Sandbox\\copy.txt",
       [] { return CopyFileW(L"C:\\Sandbox\\file.txt", L"C:\\Sandbox\\copy.txt", false); }},
      {"move", L"C:\\Sandbox\\moved.txt",
       [] { return MoveFileExW(L"C:\\Sandbox\\file.txt", L"C:\\Sandbox\\moved.txt", 0); }},
      {"replace", L"C:\\Sandbox\\file.txt",
       [] {
         // The replacement is written afresh on each call, since a successful replace uses it up
         // and the second call must succeed too.
         WriteTestFile(L"C:\\Sandbox\\new.tmp", "new");
         return ReplaceFileW(L"C:\\Sandbox\\file.txt", L"C:\\Sandbox\\new.tmp", 0);
       }},
      {"delete_file", L"C:\\Sandbox\\file.txt",
       [] { return DeleteFileW(L"C:\\Sandbox\\file.txt"); }},
      {"create_directory", L"C:\\Sandbox\\new",
       [] { return CreateDirectoryW(L"C:\\Sandbox\\new"); }},
      {"remove_directory", L"C:\\Sandbox\\dir",
       [] { return RemoveDirectoryW(L"C:\\Sandbox\\dir"); }},
      {"set_attributes", L"C:\\Sandbox\\file.txt",
       [] { return SetFileAttributesW(L"C:\\Sandbox\\file.txt", kAttributeHidden); }},
      {"list_directory", L"C:\\Sandbox",
       [] {
         std::vector<DirectoryEntry> entries;
         return ListDirectory(L"C:\\Sandbox", &entries);
       }},
      {"reg_create", L"HKCU\\Software\\Faults\\New",
       [] {
         RegistryKey key;
         return RegCreateKeyExW(RegistryRoot::kCurrentUser, L"Software\\Faults\\New", kAll, &key);
       }},
      {"reg_open", L"HKCU\\Software\\Faults",
       [] {
         RegistryKey key;
         return RegOpenKeyExW(RegistryRoot::kCurrentUser, L"Software\\Faults", kKeyRead, &key);
       }},
      {"reg_set", L"HKCU\\Software\\Faults",
       [&] { return RegSetValueExW(key_, L"Value", kRegDword, data, 4); }},
      {"reg_query", L"HKCU\\Software\\Faults",
       [&] {
         std::uint32_t type = 0, size = 0;
         return RegQueryValueExW(key_, L"Value", &type, nullptr, &size);
       }},
      {"reg_delete_value", L"HKCU\\Software\\Faults",
       [&] { return RegDeleteValueW(key_, L"Value"); }},
      {"reg_delete_tree", L"HKCU\\Software\\Faults\\New",
       [&] { return RegDeleteTreeW(key_, L"New"); }},
      {"tcp_table", L"*",
       [] {
         // Listing TCP listeners has no path, so its pattern is "*".
         std::vector<std::uint16_t> ports;
         return GetTcpListenerPorts(&ports);
       }},
  };
  // Undo what a successful operation changed, so that the next case starts from the fixture.
  auto restore = [] {
    MoveFileExW(L"C:\\Sandbox\\moved.txt", L"C:\\Sandbox\\file.txt", 0);
    if (GetFileAttributesW(L"C:\\Sandbox\\file.txt") == kInvalidFileAttributes) {
      WriteTestFile(L"C:\\Sandbox\\file.txt", "content");
    }
    CreateDirectoryW(L"C:\\Sandbox\\dir");
    RemoveDirectoryW(L"C:\\Sandbox\\new");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // With nth set to 1, the next matching call fails.
    sim::InjectFault(MakeFault(c.kind, c.pattern, 1, kInjected));
    EXPECT_EQ(c.operation(), kInjected);
    // The fault is spent after firing, so the same call now goes through.
    EXPECT_EQ(c.operation(), kErrorSuccess);  // once only
    restore();
  }
}

TEST_F(SimFaults, TheNthMatchingOperationFailsAndOthersDoNotCount) {
  // The pattern is matched without regard to case and with * as a wildcard, so it covers
  // C:\Sandbox\a.log.
  sim::InjectFault(MakeFault("move", L"c:\\SANDBOX\\*.log", 2, kErrorSharingViolation));
  ASSERT_TRUE(WriteTestFile(L"C:\\Sandbox\\a.log", "a"));
  // Not matching: neither counted nor failed.
  EXPECT_EQ(MoveFileExW(L"C:\\Sandbox\\file.txt", L"C:\\Sandbox\\file2.txt", 0), kErrorSuccess);
  // The first matching move is counted and goes through.
  EXPECT_EQ(MoveFileExW(L"C:\\Sandbox\\a.log", L"C:\\Sandbox\\b.log", 0), kErrorSuccess);
  // The second match is the one that fails.
  EXPECT_EQ(MoveFileExW(L"C:\\Sandbox\\b.log", L"C:\\Sandbox\\c.log", 0), kErrorSharingViolation);
  EXPECT_NE(GetFileAttributesW(L"C:\\Sandbox\\b.log"), kInvalidFileAttributes);
  // A third match succeeds, since the fault fires only at its nth match.
  EXPECT_EQ(MoveFileExW(L"C:\\Sandbox\\b.log", L"C:\\Sandbox\\c.log", 0), kErrorSuccess);
}

// An entry reached through its folder's handle is named where it is now, not where it was when
// its folder was opened.
TEST_F(SimFaults, FaultsOnHandlesMatchTheEntrysPresentName) {
  ASSERT_EQ(CreateDirectoryW(L"C:\\Sandbox\\dir\\inner"), kErrorSuccess);
  ASSERT_TRUE(WriteTestFile(L"C:\\Sandbox\\dir\\inner\\child.txt", "child"));
  constexpr std::uint32_t kAccess = kAccessDelete | kFileListDirectory | kFileReadAttributes;
  UniqueHandle dir;
  ASSERT_EQ(CreateFileW(L"C:\\Sandbox\\dir", kAccess, kShareAll, kOpenExisting,
                        kFlagBackupSemantics | kFlagOpenReparsePoint, &dir),
            kErrorSuccess);
  // The folder is renamed after its handle was opened, so inner and child are reached only through
  // handles, under the new name.
  ASSERT_EQ(MoveFileExW(L"C:\\Sandbox\\dir", L"C:\\Sandbox\\renamed", 0), kErrorSuccess);
  UniqueHandle inner;
  ASSERT_EQ(OpenEntryInDirectory(dir.Get(), L"inner", kAccess, &inner), kErrorSuccess);
  UniqueHandle child;
  ASSERT_EQ(OpenEntryInDirectory(inner.Get(), L"child.txt", kAccess, &child), kErrorSuccess);

  // This pattern names the folder's old location and never matches after the rename.
  sim::InjectFault(MakeFault("delete_file", L"C:\\Sandbox\\dir\\*", 1, kErrorAccessDenied));
  sim::InjectFault(
      MakeFault("delete_file", L"C:\\Sandbox\\renamed\\inner\\child.txt", 1, kErrorLockViolation));
  sim::InjectFault(
      MakeFault("list_directory", L"C:\\Sandbox\\renamed\\inner", 1, kErrorSharingViolation));
  // Exact patterns cover one path each: listing renamed fails with kErrorBusy, while listing
  // renamed\inner meets its own fault.
  sim::InjectFault(MakeFault("list_directory", L"C:\\Sandbox\\renamed", 1, kErrorBusy));
  std::vector<DirectoryEntry> entries;
  EXPECT_EQ(ListDirectoryByHandle(dir.Get(), &entries), kErrorBusy);
  EXPECT_EQ(ListDirectoryByHandle(inner.Get(), &entries), kErrorSharingViolation);
  EXPECT_EQ(DeleteByHandle(child.Get()), kErrorLockViolation);
  EXPECT_EQ(DeleteByHandle(child.Get()), kErrorSuccess) << "the old name's fault never matches";
  EXPECT_EQ(GetFileAttributesW(L"C:\\Sandbox\\renamed\\inner\\child.txt"), kInvalidFileAttributes);
}

TEST_F(SimFaults, ClearFaultsDisarmsEverything) {
  sim::InjectFault(MakeFault("delete_file", L"*", 1, kErrorAccessDenied));
  sim::ClearFaults();
  EXPECT_EQ(DeleteFileW(L"C:\\Sandbox\\file.txt"), kErrorSuccess);
}

TEST_F(SimFaults, RegistryFaultsMatchTheRedirectedThirtyTwoBitPath) {
  // kKeyWow64_32Key sends SOFTWARE\Vellmora to SOFTWARE\WOW6432Node\Vellmora, and only that
  // redirected path matches, so the plain 64-bit create succeeds and the 32-bit one fails.
  sim::InjectFault(
      MakeFault("reg_create", L"HKLM\\SOFTWARE\\WOW6432Node\\Vellmora*", 1, kErrorAccessDenied));
  RegistryKey key;
  EXPECT_EQ(RegCreateKeyExW(RegistryRoot::kLocalMachine, L"SOFTWARE\\Vellmora", kAll, &key),
            kErrorSuccess);
  EXPECT_EQ(RegCreateKeyExW(RegistryRoot::kLocalMachine, L"SOFTWARE\\Vellmora",
                            kAll | kKeyWow64_32Key, &key),
            kErrorAccessDenied);
}

TEST_F(SimFaults, MachineFaultsArmInProcessesStartedLater) {
  // A machine fault does not arm in the process already running: the first write succeeds.
  sim::AddMachineFault(MakeFault("write", L"C:\\Sandbox\\*", 1, kErrorWriteFault));
  EXPECT_TRUE(WriteTestFile(L"C:\\Sandbox\\before.txt", "x"));
  sim::UseMachine(machine_.SimRoot());  // as a process starting now
  // After UseMachine the fault is armed here, and it fires on one write only.
  EXPECT_FALSE(WriteTestFile(L"C:\\Sandbox\\after.txt", "x"));
  EXPECT_TRUE(WriteTestFile(L"C:\\Sandbox\\after.txt", "x"));
}

TEST_F(SimFaults, WritesThatWouldOutgrowTheFreeSpaceFailWithDiskFull) {
  sim::SetFreeBytes('C', 10);
  UniqueHandle file;
  ASSERT_EQ(CreateFileW(L"C:\\Sandbox\\big.bin", kGenericWrite, kShareAll, kCreateAlways, 0, &file),
            kErrorSuccess);
  std::uint32_t written = 0;
  // A write that would overrun the free space fails whole, writing nothing, rather than writing
  // what fits.
  EXPECT_EQ(WriteFile(file.Get(), "0123456789A", 11, &written), kErrorDiskFull);
  EXPECT_EQ(written, 0u);
  // Ten bytes fit the ten free bytes exactly.
  EXPECT_EQ(WriteFile(file.Get(), "0123456789", 10, &written), kErrorSuccess);
  file.Reset();
  // Rewriting bytes that exist needs no space; a copy needs room for all of them.
  EXPECT_TRUE(WriteTestFile(L"C:\\Sandbox\\big.bin", "abcdefghij"));
  EXPECT_EQ(CopyFileW(L"C:\\Sandbox\\big.bin", L"C:\\Sandbox\\copy.bin", false), kErrorSuccess);
  sim::SetFreeBytes('D', 3);
  // Across drives the move copies, and the 3 free bytes on D cannot take the 10-byte file; the
  // failed move leaves the source where it was.
  EXPECT_EQ(MoveFileExW(L"C:\\Sandbox\\big.bin", L"D:\\big.bin", kMoveCopyAllowed), kErrorDiskFull);
  EXPECT_NE(GetFileAttributesW(L"C:\\Sandbox\\big.bin"), kInvalidFileAttributes);
}

using SimFaultsDeathTest = SimFaults;

TEST_F(SimFaultsDeathTest, AnUnknownKindIsAMistakeInTheTest) {
  // An unknown kind aborts when the fault is armed, with a message naming the kind, rather than
  // arming a fault that can never fire.
  EXPECT_DEATH(sim::InjectFault(MakeFault("rename", L"*", 1, 5)), "unknown fault kind \"rename\"");
}

TEST_F(SimFaults, TheCrashAndThrowValuesBreakTheOperationItself) {
  // kFaultThrow makes the matching call throw std::runtime_error instead of returning an error;
  // like the other faults it fires once.
  sim::InjectFault(MakeFault("create_file", L"C:\\Sandbox\\file.txt", 1, sim::kFaultThrow));
  UniqueHandle file;
  EXPECT_THROW(CreateFileW(L"C:\\Sandbox\\file.txt", kGenericRead, kShareAll, kOpenExisting, 0,
                           &file),
               std::runtime_error);
  EXPECT_EQ(CreateFileW(L"C:\\Sandbox\\file.txt", kGenericRead, kShareAll, kOpenExisting, 0,
                        &file),
            kErrorSuccess)
      << "once";
  auto crashed = sim_tests::RunInChild([] {
    // Armed inside the child only, so the parent's check afterwards runs with no fault armed.
    sim::InjectFault(MakeFault("delete_file", L"*", 1, sim::kFaultCrash));
    DeleteFileW(L"C:\\Sandbox\\file.txt");
    return 0;
  });
  // A segmentation fault ends the child (AddressSanitizer reports it and exits instead).
  EXPECT_FALSE(crashed.exited && crashed.code == 0) << "the operation returned";
  EXPECT_NE(GetFileAttributesW(L"C:\\Sandbox\\file.txt"), kInvalidFileAttributes)
      << "the crash came before the deletion";
}

}  // namespace

