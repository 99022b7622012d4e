// Change points: the machine-wide numbering of changes, and the crash or power cut at one of them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fork_child.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/sim/sim_control.h"
#include "support/test_machine.h"

namespace {

using namespace platform;
using vellmora::testing::ReadTestFile;
using vellmora::testing::TestMachine;
using vellmora::testing::WriteTestFile;

constexpr std::uint32_t kAll = kKeyRead | kKeyWrite | kDelete;

// Each call counts as up to three change points: creating the file (opening an existing one counts
// nothing), the write, and the flush when asked for; the seek counts nothing. It returns the first
// failure and does not check how many bytes went out.
Win32Error Append(const Path& path, const std::string& data, bool flush) {
  UniqueHandle file;
  Win32Error error = CreateFileW(path, kGenericWrite, kShareAll, kOpenAlways, 0, &file);
  if (error != kErrorSuccess) return error;
  if ((error = SetFilePointerEx(file.Get(), 0, kFileEnd, nullptr)) != kErrorSuccess) return error;
  std::uint32_t written = 0;
  error = WriteFile(file.Get(), data.data(), static_cast<std::uint32_t>(data.size()), &written);
  if (error == kErrorSuccess && flush) error = FlushFileBuffers(file.Get());
  return error;
}

// The size is in bytes and includes the terminating NUL, so "1" takes two characters' worth.
Win32Error SetText(const RegistryKey& key, const wchar_t* name, const std::wstring& text) {
  return RegSetValueExW(key, name, kRegSz, reinterpret_cast<const std::uint8_t*>(text.c_str()),
                        static_cast<std::uint32_t>((text.size() + 1) * sizeof(wchar_t)));
}

// False both when the key is missing and when the value is; passing no data buffer asks only for
// type and size.
bool HasValue(const wchar_t* name) {
  RegistryKey key;
  if (RegOpenKeyExW(RegistryRoot::kLocalMachine, L"SOFTWARE\\Cut", kKeyRead, &key) != kErrorSuccess) {
    return false;
  }
  std::uint32_t type = 0, size = 0;
  return RegQueryValueExW(key, name, &type, nullptr, &size) == kErrorSuccess;
}

// Each log line's kind is taken as the text between its first and second tab.
std::vector<std::string> Kinds() {
  std::vector<std::string> kinds;
  for (const std::string& line : sim::ChangePointLog()) {
    std::size_t tab = line.find('\t');
    kinds.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
  }
  return kinds;
}

class ChangePoints : public ::testing::Test {
 protected:
  // old.txt is written before any test arms its change points.
  void SetUp() override {
    ASSERT_TRUE(WriteTestFile(L"C:\\Sandbox\\old.txt", "old"));
  }

  TestMachine machine_;
};

TEST_F(ChangePoints, NumbersEveryChangeOfEveryProcessAndNoRead) {
  sim::SetChangePoints({sim::ChangePointsMode::kCount, 0});
  ASSERT_EQ(Append(L"C:\\Sandbox\\new.txt", "data", true), kErrorSuccess);
  std::string content;
  ASSERT_TRUE(ReadTestFile(L"C:\\Sandbox\\old.txt", &content));  // reads are no change
  auto child = sim_tests::RunInChild([] {
    RegistryKey key;
    // The second RegCreateKeyExW only opens the key the first one made, so just one reg_create
    // appears below.
    bool done = MoveFileExW(L"C:\\Sandbox\\new.txt", L"C:\\Sandbox\\moved.txt", 0) == kErrorSuccess &&
                RegCreateKeyExW(RegistryRoot::kLocalMachine, L"SOFTWARE\\Cut", kAll, &key) == kErrorSuccess &&
                RegCreateKeyExW(RegistryRoot::kLocalMachine, L"SOFTWARE\\Cut", kAll, &key) == kErrorSuccess &&
                SetText(key, L"v", L"1") == kErrorSuccess && RegFlushKey(key) == kErrorSuccess &&
                DeleteFileW(L"C:\\Sandbox\\old.txt") == kErrorSuccess;
    return done ? 0 : 1;
  });
  ASSERT_TRUE(child.exited && child.code == 0);
  // A change that fails still takes its number.
  ASSERT_EQ(RemoveDirectoryW(L"C:\\Sandbox\\missing-is-still-a-try"), kErrorFileNotFound);

  // Opening an existing key is no change; creating one is.
  const std::vector<std::string> expected = {"create_file", "write",     "flush",       "move",
                                             "reg_create",  "reg_set",   "reg_flush",   "delete_file",
                                             "remove_directory"};
  EXPECT_EQ(Kinds(), expected);
  // The count spans parent and child, since the numbering is machine-wide.
  EXPECT_EQ(sim::CountedChanges(), expected.size());
}

TEST_F(ChangePoints, ACrashComesInsideTheNumberedChangeBeforeItActsAndOnlyThere) {
  // Change 3 here is the move, because Append's create and write take 1 and 2.
  sim::SetChangePoints({sim::ChangePointsMode::kCrash, 3});
  auto crashed = sim_tests::RunInChild([] {
    Append(L"C:\\Sandbox\\new.txt", "data", false);                      // 1 create, 2 write
    MoveFileExW(L"C:\\Sandbox\\new.txt", L"C:\\Sandbox\\moved.txt", 0);  // 3
    return 0;
  });
  // Either a nonzero exit or no normal exit at all passes as the crash.
  EXPECT_FALSE(crashed.exited && crashed.code == 0) << "the move returned";
  EXPECT_NE(GetFileAttributesW(L"C:\\Sandbox\\new.txt"), kInvalidFileAttributes)
      << "the crash came before the move";
  // Another process goes on counting past the point.
  EXPECT_EQ(MoveFileExW(L"C:\\Sandbox\\new.txt", L"C:\\Sandbox\\moved.txt", 0), kErrorSuccess);
  EXPECT_EQ(sim::CountedChanges(), 4u);
}

// Everything done before SetChangePoints, including the never-flushed "before" value, must survive
// the cut.
TEST_F(ChangePoints, APowerCutLosesWhatWasNotFlushedAndStopsEveryLaterChange) {
  RegistryKey key;
  ASSERT_EQ(RegCreateKeyExW(RegistryRoot::kLocalMachine, L"SOFTWARE\\Cut", kAll, &key), kErrorSuccess);
  ASSERT_EQ(SetText(key, L"before", L"was there"), kErrorSuccess);
  ASSERT_TRUE(WriteTestFile(L"C:\\Sandbox\\overwritten.txt", "flushed!"));
  sim::SetChangePoints({sim::ChangePointsMode::kPowerCut, 11});
  auto cut = sim_tests::RunInChild([] {
    RegistryKey cut_key;
    // Opening the existing key counts no change, so numbering starts at the first Append.
    RegOpenKeyExW(RegistryRoot::kLocalMachine, L"SOFTWARE\\Cut", kAll, &cut_key);
    Append(L"C:\\Sandbox\\flushed.txt", "kept", true);            // 1 create, 2 write, 3 flush
    Append(L"C:\\Sandbox\\flushed.txt", "+lost", false);          // 4 write
    Append(L"C:\\Sandbox\\unflushed.txt", "all lost", false);     // 5 create, 6 write
    {
      UniqueHandle file;
      CreateFileW(L"C:\\Sandbox\\overwritten.txt", kGenericWrite, kShareAll, kOpenExisting, 0, &file);
      std::uint32_t written = 0;
      // Three bytes land over the eight flushed ones with no flush after them; the check below
      // expects all eight to read as zeros.
      WriteFile(file.Get(), "NEW", 3, &written);                   // 7 write over flushed data
    }
    SetText(cut_key, L"flushed", L"kept");                         // 8
    RegFlushKey(cut_key);                                          // 9
    SetText(cut_key, L"unflushed", L"lost");                           // 10
    MoveFileExW(L"C:\\Sandbox\\old.txt", L"C:\\Sandbox\\renamed.txt", 0);  // 11: the cut
    return 0;
  });
  // Unlike the crash case, the child here must not exit at all.
  EXPECT_FALSE(cut.exited) << "the process ran on after the power went";

  std::string content;
  ASSERT_TRUE(ReadTestFile(L"C:\\Sandbox\\flushed.txt", &content));
  EXPECT_EQ(content, "kept");
  ASSERT_TRUE(ReadTestFile(L"C:\\Sandbox\\unflushed.txt", &content));
  EXPECT_EQ(content, "") << "a file never flushed keeps no data, but its creation stays";
  ASSERT_TRUE(ReadTestFile(L"C:\\Sandbox\\overwritten.txt", &content));
  EXPECT_EQ(content, std::string(8, '\0')) << "data written over flushed data reads as zeros";
  EXPECT_TRUE(HasValue(L"before"));
  EXPECT_TRUE(HasValue(L"flushed"));
  EXPECT_FALSE(HasValue(L"unflushed"));
  EXPECT_NE(GetFileAttributesW(L"C:\\Sandbox\\old.txt"), kInvalidFileAttributes)
      << "the change at the cut never happened";

  // Once the cut has come, a change in a process started afterwards halts that process too, and
  // the file stays.
  auto later = sim_tests::RunInChild([] {
    return DeleteFileW(L"C:\\Sandbox\\old.txt") == kErrorSuccess ? 0 : 1;
  });
  EXPECT_FALSE(later.exited) << "a change after the cut went through";
  EXPECT_NE(GetFileAttributesW(L"C:\\Sandbox\\old.txt"), kInvalidFileAttributes);
}

}  // namespace
