// The machine's settings: machine.ini, the sim controls that change it, and what the seam reports
// from it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/security.h"
#include "platform/sim/sim_control.h"
#include "platform/system.h"
#include "platform/volumes.h"
#include "support/test_machine.h"

namespace {

using namespace platform;
using vellmora::testing::TestMachine;
namespace fs = std::filesystem;

// Reads the file straight from the host, past the simulated platform, so the test sees the bytes a
// process wrote. Binary mode keeps line endings as they are on disk. A file that cannot be opened
// gives an empty string.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Serves the same machine again, as a process started now would see it.
void RestartOn(const TestMachine& machine) { sim::UseMachine(machine.SimRoot()); }

// Each test gets a fresh TestMachine. custom_ stays empty unless a test calls CreateCustom, and
// TearDown uses that emptiness to decide whether there is anything to undo.
class SimMachine : public ::testing::Test {
 protected:
  // A second machine with options of its own, removed with the fixture.
  std::string CreateCustom(const sim::MachineOptions& options) {
    // The custom root is the fixture's root plus "-custom", so a test has room for one such
    // machine; calling this again reuses the same folder.
    custom_ = machine_.SimRoot() + "-custom";
    EXPECT_TRUE(sim::CreateMachine(custom_, options));
    // From here on this process is served from the custom machine, so the calls after CreateCustom
    // read its drives, user and settings.
    sim::UseMachine(custom_);
    return custom_;
  }
  // Returns early when no custom machine was made, leaving the fixture's machine in use.
  void TearDown() override {
    if (custom_.empty()) return;
    // Switching back comes before the removal, so no later platform call in this process reads a
    // root that no longer exists.
    RestartOn(machine_);  // the fixture's machine cleans up after itself
    fs::remove_all(custom_);
  }

  TestMachine machine_;
  // Host path of the machine made by CreateCustom; empty when there is none.
  std::string custom_;
};

TEST_F(SimMachine, TheDefaultMachineIsAnOrdinaryWindowsInstall) {
  // Each folder of a plain install must exist as a directory on the default machine.
  for (const wchar_t* folder : {L"C:\\Windows\\System32", L"C:\\Program Files",
                                L"C:\\Program Files (x86)", L"C:\\ProgramData",
                                L"C:\\Users\\vellmora\\AppData\\Local\\Temp",
                                L"C:\\Users\\vellmora\\Desktop"}) {
    EXPECT_NE(GetFileAttributesW(folder) & kAttributeDirectory, 0u) << folder;
  }
  std::vector<Path> roots;
  ASSERT_EQ(GetLogicalDriveStringsW(&roots), kErrorSuccess);
  // Exactly four roots, in letter order.
  EXPECT_EQ(roots, (std::vector<Path>{L"C:\\", L"D:\\", L"E:\\", L"Z:\\"}));
  EXPECT_EQ(GetDriveTypeW(L"D:\\"), kDriveFixed);
  EXPECT_EQ(GetDriveTypeW(L"E:\\"), kDriveRemovable);
  EXPECT_EQ(GetDriveTypeW(L"Z:\\"), kDriveRemote);
  // A path that is not a drive root reports no root directory, even though C: itself exists.
  EXPECT_EQ(GetDriveTypeW(L"C:\\Windows\\"), kDriveNoRootDir);
  EXPECT_EQ(GetTempPathW(), L"C:\\Users\\vellmora\\AppData\\Local\\Temp\\");
  Path programs;
  ASSERT_EQ(SHGetKnownFolderPath(KnownFolder::kPrograms, false, &programs), kErrorSuccess);
  EXPECT_EQ(programs,
            L"C:\\Users\\vellmora\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
  std::wstring value;
  // The name is asked for in lower case and still found, so environment names match without regard
  // to case.
  ASSERT_EQ(GetEnvironmentVariableW(L"programw6432", &value), kErrorSuccess);
  EXPECT_EQ(value, L"C:\\Program Files");
  bool elevated = false;
  ASSERT_EQ(GetTokenElevation(&elevated), kErrorSuccess);
  EXPECT_TRUE(elevated);
}

TEST_F(SimMachine, CreateOptionsShapeTheMachine) {
  sim::MachineOptions options;
  options.user = "Ana Maria";
  options.elevated = false;
  options.drives = {{'C', "fixed", 1000}, {'F', "cdrom", 0}, {'R', "ramdisk", 77}};
  options.tcp_listeners = {5037};
  // CreateCustom also switches this process to the new machine, so every check below sees these
  // options and not the fixture's.
  CreateCustom(options);

  std::vector<Path> roots;
  ASSERT_EQ(GetLogicalDriveStringsW(&roots), kErrorSuccess);
  EXPECT_EQ(roots, (std::vector<Path>{L"C:\\", L"F:\\", L"R:\\"}));
  EXPECT_EQ(GetDriveTypeW(L"F:\\"), kDriveCdrom);
  // "R:" without a trailing backslash still names the drive root.
  EXPECT_EQ(GetDriveTypeW(L"R:"), kDriveRamdisk);
  // D is on the default machine but not in these options, so it is absent here.
  EXPECT_EQ(GetDriveTypeW(L"D:\\"), kDriveNoRootDir);
  std::uint64_t free_bytes = 0;
  ASSERT_EQ(GetDiskFreeSpaceExW(L"R:\\", &free_bytes), kErrorSuccess);
  EXPECT_EQ(free_bytes, 77u);
  bool elevated = true;
  ASSERT_EQ(GetTokenElevation(&elevated), kErrorSuccess);
  EXPECT_FALSE(elevated);
  std::vector<std::uint16_t> ports;
  ASSERT_EQ(GetTcpListenerPorts(&ports), kErrorSuccess);
  EXPECT_EQ(ports, std::vector<std::uint16_t>{5037});
  Path profile;
  ASSERT_EQ(SHGetKnownFolderPath(KnownFolder::kProfile, false, &profile), kErrorSuccess);
  // The user name, space included, becomes the profile folder's name, and the profile is created
  // with its Temp folder.
  EXPECT_EQ(profile, L"C:\\Users\\Ana Maria");
  EXPECT_NE(GetFileAttributesW(L"C:\\Users\\Ana Maria\\AppData\\Local\\Temp"),
            kInvalidFileAttributes);
}

TEST_F(SimMachine, CreateRefusesMachinesItCannotMakeAndFoldersThatAreNotMachines) {
  sim::MachineOptions no_c;
  no_c.drives = {{'D', "fixed", 1}};
  // A machine without a C drive is refused.
  EXPECT_FALSE(sim::CreateMachine(machine_.SimRoot() + "-no-c", no_c));
  sim::MachineOptions twice;
  twice.drives = {{'C', "fixed", 1}, {'C', "removable", 1}};
  // The same letter listed twice is refused, even with different types.
  EXPECT_FALSE(sim::CreateMachine(machine_.SimRoot() + "-twice", twice));

  std::string precious = machine_.SimRoot() + "-precious";
  fs::create_directories(precious);
  std::ofstream(precious + "/notes.txt") << "keep me";
  // An existing folder that holds files but is no machine is refused, and its files are left as
  // they were.
  EXPECT_FALSE(sim::CreateMachine(precious));
  EXPECT_TRUE(fs::exists(precious + "/notes.txt"));
  fs::remove_all(precious);

  // Re-creating a machine discards what it held.
  ASSERT_EQ(CreateDirectoryW(L"C:\\Sandbox\\Old"), kErrorSuccess);
  // Creating over an existing machine root succeeds and resets its contents.
  ASSERT_TRUE(sim::CreateMachine(machine_.SimRoot()));
  // This process must be pointed at the machine again to read the re-created one instead of what
  // it read before.
  RestartOn(machine_);
  // C:\Sandbox existed before, because C:\Sandbox\Old could be created inside it; it is gone after
  // the re-creation.
  EXPECT_EQ(GetFileAttributesW(L"C:\\Sandbox"), kInvalidFileAttributes);
}

TEST_F(SimMachine, SettingsAreWrittenToMachineIniForEveryProcess) {
  sim::SetElevated(false);
  sim::SetFreeBytes('D', 12345);
  sim::SetTcpListeners({80, 443});
  std::string ini = ReadHostFile(machine_.SimRoot() + "/machine.ini");
  EXPECT_NE(ini.find("elevated = no"), std::string::npos);
  // A drive line is the letter, then the type and the free bytes.
  EXPECT_NE(ini.find("D = fixed 12345"), std::string::npos);
  EXPECT_NE(ini.find("tcp_listeners = 80 443"), std::string::npos);

  // A restart reads the settings back from the file, proving they are not held only in this
  // process.
  RestartOn(machine_);
  bool elevated = true;
  ASSERT_EQ(GetTokenElevation(&elevated), kErrorSuccess);
  EXPECT_FALSE(elevated);
  std::uint64_t free_bytes = 0;
  ASSERT_EQ(GetDiskFreeSpaceExW(L"D:\\", &free_bytes), kErrorSuccess);
  EXPECT_EQ(free_bytes, 12345u);
  std::vector<std::uint16_t> ports;
  ASSERT_EQ(GetTcpListenerPorts(&ports), kErrorSuccess);
  EXPECT_EQ(ports, (std::vector<std::uint16_t>{80, 443}));
}

TEST_F(SimMachine, AHandWrittenMachineIniIsReadWithoutAStampLine) {
  std::string ini = ReadHostFile(machine_.SimRoot() + "/machine.ini");
  // Removes everything up to and including the first newline. With no newline, find gives npos,
  // and npos + 1 wraps to 0, so nothing is erased.
  ini.erase(0, ini.find('\n') + 1);  // the stamp line
  size_t elevated = ini.find("elevated = yes");
  ASSERT_NE(elevated, std::string::npos);
  // 14 is the length of "elevated = yes". The 13-character replacement makes the file one byte
  // shorter.
  ini.replace(elevated, 14, "elevated = no");
  std::ofstream(machine_.SimRoot() + "/machine.ini", std::ios::trunc) << ini;
  bool value = true;
  // With no restart, the next platform call notices the hand-written file and reads it.
  ASSERT_EQ(GetTokenElevation(&value), kErrorSuccess);
  EXPECT_FALSE(value);
}

// A reader keeps the file it last read open and skips the read while the path shows that file
// unchanged; a replacement of the same size and times must still be read.
TEST_F(SimMachine, AMachineFileReplacedByOneOfTheSameSizeAndTimesIsReadAgain) {
  ASSERT_TRUE(vellmora::testing::WriteTestFile(L"C:\\Sandbox\\file.txt", "content"));
  ASSERT_EQ(SetFileAttributesW(L"C:\\Sandbox\\file.txt", kAttributeHidden), kErrorSuccess);
  ASSERT_EQ(GetFileAttributesW(L"C:\\Sandbox\\file.txt") & kAttributeSystem, 0u);
  const std::string store = machine_.SimRoot() + "/attributes.txt";
  std::string text = ReadHostFile(store);
  text.erase(0, text.find('\n') + 1);  // the stamp line: a file written by hand has none
  // The hidden flag appears as eight hex digits between spaces; the value is 2, the Windows hidden
  // attribute.
  const size_t hidden = text.find(" 00000002 ");
  ASSERT_NE(hidden, std::string::npos) << text;
  const std::string replacement = store + ".by-hand";
  std::ofstream(replacement, std::ios::trunc) << text;
  // The write time of this first replacement is kept so the second replacement can be given the
  // same time.
  const fs::file_time_type written = fs::last_write_time(replacement);
  // Rename swaps in a different file at the same path, unlike a rewrite in place.
  fs::rename(replacement, store);
  // Read once more (it lost its stamp line), and kept open from then on.
  ASSERT_NE(GetFileAttributesW(L"C:\\Sandbox\\file.txt") & kAttributeHidden, 0u);

  // Ten characters replace ten, so the file size is unchanged, and 4 is the Windows system
  // attribute.
  text.replace(hidden, 10, " 00000004 ");  // system instead of hidden, the same size
  std::ofstream(replacement, std::ios::trunc) << text;
  // With the old write time set back as well, size and time both match the file the reader holds.
  // Only the file behind the path differs, and the reader must still notice.
  fs::last_write_time(replacement, written);
  fs::rename(replacement, store);
  const std::uint32_t attributes = GetFileAttributesW(L"C:\\Sandbox\\file.txt");
  EXPECT_NE(attributes & kAttributeSystem, 0u);
  EXPECT_EQ(attributes & kAttributeHidden, 0u);
}

TEST_F(SimMachine, AKnownFolderCanBeMissingOrUndefined) {
  Path desktop;
  ASSERT_EQ(SHGetKnownFolderPath(KnownFolder::kDesktop, false, &desktop), kErrorSuccess);
  // Removes the desktop's host folder; the known folder stays defined.
  fs::remove_all(sim::HostPathOf(desktop));
  Path path;
  // Passing false means the folder is not created, so its absence is an error.
  EXPECT_EQ(SHGetKnownFolderPath(KnownFolder::kDesktop, false, &path), kErrorFileNotFound);
  ASSERT_EQ(SHGetKnownFolderPath(KnownFolder::kDesktop, true, &path), kErrorSuccess);
  EXPECT_EQ(path, desktop);
  EXPECT_NE(GetFileAttributesW(desktop) & kAttributeDirectory, 0u);

  // An empty path leaves the folder undefined, so even a call allowed to create it fails.
  sim::SetKnownFolder(KnownFolder::kPrograms, L"");
  EXPECT_EQ(SHGetKnownFolderPath(KnownFolder::kPrograms, true, &path), kErrorFileNotFound);
  sim::SetKnownFolder(KnownFolder::kPrograms, L"D:\\Start\\Programs");
  ASSERT_EQ(SHGetKnownFolderPath(KnownFolder::kPrograms, true, &path), kErrorSuccess);
  EXPECT_EQ(path, L"D:\\Start\\Programs");
  EXPECT_NE(ReadHostFile(machine_.SimRoot() + "/machine.ini").find("Programs = D:\\Start"),
            std::string::npos);
}

TEST_F(SimMachine, EachProcessStartsWithTheMachineEnvironmentAndKeepsItsOwnChanges) {
  std::wstring mine = L"mine";
  ASSERT_EQ(SetEnvironmentVariableW(L"VELLMORA_LOCAL", &mine), kErrorSuccess);
  std::wstring shared = L"for children";
  sim::SetMachineEnvironmentVariable(L"VELLMORA_SHARED", &shared);
  std::wstring value;
  EXPECT_EQ(GetEnvironmentVariableW(L"VELLMORA_SHARED", &value), kErrorEnvvarNotFound);

  RestartOn(machine_);
  EXPECT_EQ(GetEnvironmentVariableW(L"VELLMORA_LOCAL", &value), kErrorEnvvarNotFound);
  // The name is asked for in another case and still found.
  ASSERT_EQ(GetEnvironmentVariableW(L"vellmora_shared", &value), kErrorSuccess);
  EXPECT_EQ(value, L"for children");
  // Null removes the variable. The name is again given in another case.
  sim::SetMachineEnvironmentVariable(L"Vellmora_Shared", nullptr);
  RestartOn(machine_);
  EXPECT_EQ(GetEnvironmentVariableW(L"VELLMORA_SHARED", &value), kErrorEnvvarNotFound);
}

TEST_F(SimMachine, TheTemporaryPathFollowsTmpThenTemp) {
  std::wstring tmp = L"D:\\Scratch";
  // TMP comes first, and a trailing backslash is added when it is missing.
  ASSERT_EQ(SetEnvironmentVariableW(L"TMP", &tmp), kErrorSuccess);
  EXPECT_EQ(GetTempPathW(), L"D:\\Scratch\\");
  // Once TMP is removed, TEMP is used. Its trailing backslash is kept, not doubled.
  ASSERT_EQ(SetEnvironmentVariableW(L"TMP", nullptr), kErrorSuccess);
  std::wstring temp = L"C:\\Temp\\";
  ASSERT_EQ(SetEnvironmentVariableW(L"TEMP", &temp), kErrorSuccess);
  EXPECT_EQ(GetTempPathW(), L"C:\\Temp\\");
}

TEST_F(SimMachine, DebugOutputIsAppendedToItsFile) {
  // Each call's text is appended as given, with no newline added, so the file ends with "second".
  OutputDebugStringA("first line\n");
  OutputDebugStringA("second");
  EXPECT_EQ(ReadHostFile(machine_.SimRoot() + "/debug-output.txt"), "first line\nsecond");
}

TEST_F(SimMachine, UseMachineTellsChildProcessesWhichMachineToUse) {
  // The variable names the machine in use; here it holds the fixture's root.
  const char* variable = std::getenv("VELLMORA_SIM_MACHINE");
  ASSERT_NE(variable, nullptr);
  EXPECT_EQ(std::string(variable), machine_.SimRoot());
}

using SimMachineDeathTest = SimMachine;

TEST_F(SimMachineDeathTest, AnUnreadableMachineIniEndsTheProcessNamingTheLine) {
  // Default options; the test overwrites this machine's ini on the next line.
  std::string broken = CreateCustom({});
  std::ofstream(broken + "/machine.ini", std::ios::trunc) << "[machine]\nuser = x\nbogus = 1\n";
  // Switching and the first platform call happen inside the dying process, where the broken ini is
  // read.
  EXPECT_DEATH(
      {
        sim::UseMachine(broken);
        GetTempPathW();
      },
      "machine.ini line 3: unknown setting bogus");
  // Puts this process back on the fixture's machine before TearDown removes the broken one.
  RestartOn(machine_);
}

// The threadsafe style runs the test binary again for the death statement. The child therefore
// reaches the call with no machine state carried over in memory.
TEST(SimNoMachineDeathTest, APlatformCallWithoutAMachineNamesTheVariable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With the variable gone, the next platform call has no machine to use, and it must end the
  // process naming the variable.
  unsetenv("VELLMORA_SIM_MACHINE");
  EXPECT_DEATH(GetFileAttributesW(L"C:\\"), "VELLMORA_SIM_MACHINE");
}

}  // namespace
