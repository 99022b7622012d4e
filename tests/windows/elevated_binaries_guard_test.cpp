// The product's programs run elevated only from a program directory that administrators alone
// can change; the simulated machine keeps the access lists that Wine does not.

#include "windows/elevated_binaries_guard.h"

#include <functional>

#include "base/path_helpers.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "support/ordinary_user.h"
#include "platform/files.h"
#include "platform/security.h"
#include "windows/com_activation_test.h"
#include "windows/com_class_paths.h"
#include "windows/com_registration_fixture.h"
#include "windows/com_server_registration.h"

namespace vellmora::testing {
namespace {

// Applied with SetSddl to make a path changeable by ordinary users; the tests then expect the
// guard either to take that right away or to refuse.
constexpr const wchar_t* kUsersMayModify =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)";

class ElevatedBinariesGuardTest : public ComRegistrationTest {
 protected:
  // Every test here needs the simulated machine's access lists. Binaries are installed before each
  // test so the guard has programs to check.
  void SetUp() override {
    REQUIRE_SIMULATED_MACHINE();
    InstallBinaries();
  }
#if VELLMORA_PLATFORM_SIM
  // Write access of the well-known built-in Users group SID, as the simulator computes it for the
  // path.
  static bool UsersMayWrite(const Path& path) {
    return sim::EffectiveAccess(path, L"S-1-5-32-545").write;
  }
  // Searches the simulator's record of system tool runs, ignoring ASCII case, so a tool counts as
  // run whatever case its name was given in.
  static bool Ran(const wchar_t* tool) {
    for (const sim::SystemToolRun& run : sim::SystemToolRuns()) {
      if (EqualsIgnoringAsciiCase(run.tool, tool)) return true;
    }
    return false;
  }
  // Matches on the last path component only, so a started process counts wherever it was launched
  // from.
  static bool Started(const wchar_t* file) {
    for (const sim::StartedProcess& process : sim::StartedProcesses()) {
      if (EqualsIgnoringAsciiCase(LastComponent(process.image_path), file)) return true;
    }
    return false;
  }
#endif
};

#if VELLMORA_PLATFORM_SIM
TEST_F(ElevatedBinariesGuardTest, AProgramDirectoryUsersMayChangeIsSecuredBeforeAnythingRuns) {
  // The precondition is built in two steps: the directory's list lets users change it, and a
  // library is written as an ordinary user. The assertion below confirms users may write that
  // library before the guard runs.
  SetSddl(install_dir_, kUsersMayModify);
  AsOrdinaryUser(
      [&] { ASSERT_TRUE(WriteTestFile(JoinPath(install_dir_, L"VLCore.dll"), "MZ written since")); });
  ASSERT_TRUE(UsersMayWrite(JoinPath(install_dir_, L"VLCore.dll")));

  // The proof must succeed by securing the directory, not by refusing, and the log must record
  // both the finding and the securing.
  EXPECT_TRUE(ProveProgramsRunAdministratorsOnly(engine_, install_dir_));
  const std::string log = TakeLog();
  EXPECT_NE(log.find("Users who are not administrators may change " + ToUtf8(install_dir_) +
                     "; securing the program directory before running its programs.\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[+] Vellmora runtime permissions secured.\n"), std::string::npos) << log;
  // The empty suffix checks the directory itself; every listed entry must have lost user write
  // access.
  for (const wchar_t* entry : {L"", L"\\VLMServ.exe", L"\\VLCore.dll"}) {
    EXPECT_FALSE(UsersMayWrite(install_dir_ + entry)) << ToUtf8(entry);
  }
}

// What the access plan cannot put right refuses every elevated run: no regsvr32, no server. The
// plan fails where Windows refuses to set the named entry's list.
TEST_F(ElevatedBinariesGuardTest, WhatStaysChangeableByUsersRunsNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::wstring named;  // relative to the install directory; empty: the directory itself
    bool plan_works;
  };
  const Case cases[] = {
      {"the directory, whose list cannot be set",
       [&] { SetSddl(install_dir_, kUsersMayModify); }, L"", false},
      {"one library beside the server, whose list cannot be set",
       [&] { SetSddl(JoinPath(install_dir_, L"KolvC.dll"), L"O:BAD:(A;;FA;;;BA)(A;;FA;;;BU)"); },
       L"\\KolvC.dll", false},
      {"a library in a folder below, whose list cannot be set",
       [&] {
         ASSERT_TRUE(MakeTestDirectories(JoinPath(install_dir_, L"plugins")));
         ASSERT_TRUE(WriteTestFile(JoinPath(install_dir_, L"plugins\\codec.dll"), "MZ"));
         SetSddl(JoinPath(install_dir_, L"plugins\\codec.dll"), L"O:BAD:(A;;FA;;;BA)(A;;FA;;;BU)");
       },
       L"\\plugins\\codec.dll", false},
      {"a manifest beside the server, whose list cannot be set",
       [&] {
         ASSERT_TRUE(WriteTestFile(JoinPath(install_dir_, L"VLMServ.exe.manifest"), "<assembly/>"));
         SetSddl(JoinPath(install_dir_, L"VLMServ.exe.manifest"), L"O:BAD:(A;;FA;;;BA)(A;;FA;;;BU)");
       },
       L"\\VLMServ.exe.manifest", false},
      {"a folder below that is a link, whatever the plan does",
       [&] {
         ASSERT_TRUE(MakeTestDirectories(machine_.In(L"users-folder")));
         ASSERT_EQ(platform::CreateJunction(JoinPath(install_dir_, L"plugins"),
                                            machine_.In(L"users-folder")),
                   0u);
       },
       L"\\plugins", true},
      {"a library that is a link, whatever the plan does",
       [&] {
         ASSERT_TRUE(WriteTestFile(machine_.In(L"elsewhere.dll"), "MZ user's"));
         ASSERT_EQ(platform::CreateSymbolicLinkW(JoinPath(install_dir_, L"VBoxCAPI.dll"),
                                                 machine_.In(L"elsewhere.dll"), false),
                   0u);
       },
       L"\\VBoxCAPI.dll", true},
  };
  // Each case starts from a freshly made, secured directory holding the binaries, so a change from
  // an earlier case cannot decide this one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTestTree(install_dir_);
    ASSERT_TRUE(MakeTestDirectories(install_dir_));
    SecureAsInstalled(install_dir_);
    InstallBinaries();
    c.arrange();
    // Refused at every attempt: each proof tries the plan once.
    for (int attempt = 0; attempt < (c.plan_works ? 0 : 2); ++attempt) {
      sim::InjectFault({"set_security", install_dir_ + c.named, 1, platform::kErrorAccessDenied});
    }
    // Discards setup logging so the refusal found below comes from these two calls.
    TakeLog();

    EXPECT_FALSE(RegisterComServers(engine_, install_dir_, "Vellmora"));
    EXPECT_FALSE(TestPrivateComActivation(engine_));
    // Clears any fault a case did not use so it cannot reach the next case.
    sim::ClearFaults();
    // An empty named suffix makes the message name the install directory itself.
    const std::string refusal = "Refused to run the programs of " + ToUtf8(install_dir_) +
                                " as administrator: users who are not administrators may change " +
                                ToUtf8(install_dir_ + c.named) + ".\n";
    EXPECT_NE(TakeLog().find(refusal), std::string::npos) << refusal;
    // A refusal must stop everything: no registration tool runs and the private server is never
    // started.
    EXPECT_FALSE(Ran(L"regsvr32.exe"));
    EXPECT_FALSE(Started(kPrivateServerFile));
  }
}

// Holding the folders keeps them only while the proof lives: a folder above that others may
// rename or empty lets them put another program directory at the same path for the next run.
TEST_F(ElevatedBinariesGuardTest, AProgramDirectoryBelowAFolderOthersMayRenameRunsNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const wchar_t* named;  // empty: proven
  };
  const Case cases[] = {
      {"a folder a user made at the drive root",
       [] { AsOrdinaryUser([] { ASSERT_TRUE(MakeTestDirectories(L"C:\\Tools")); }); },
       L"C:\\Tools"},
      {"a folder made at the drive root with the root's inherited list",
       [] { ASSERT_TRUE(MakeTestDirectories(L"C:\\Tools")); }, L"C:\\Tools"},
      {"a private folder whose list lets users remove what it holds",
       [] {
         ASSERT_EQ(platform::CreateDirectoryWithSecurityW(
                       L"C:\\Tools",
                       L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200e9;;;BU)"),
                   0u);
       },
       L"C:\\Tools\\Vellmora"},
      {"a private folder at the drive root",
       [] {
         ASSERT_EQ(platform::CreateDirectoryWithSecurityW(
                       L"C:\\Tools",
                       L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"),
                   0u);
       },
       L""},
  };
  // The program directory sits one level under C:\Tools, so each case decides whether users can
  // rename or empty the folder above it.
  const Path directory = L"C:\\Tools\\Vellmora";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTestTree(L"C:\\Tools");
    c.arrange();
    // Made where only administrators write and moved in whole, as a program directory comes.
    const Path made = machine_.In(L"Vellmora");
    ASSERT_TRUE(MakeTestDirectories(made));
    SecureAsInstalled(made);
    ASSERT_TRUE(WriteTestFile(JoinPath(made, L"VLMServ.exe"), "MZ"));
    ASSERT_EQ(platform::MoveFileExW(made, directory, 0), platform::kErrorSuccess);
    TakeLog();

    // Proof is expected only when named is empty. Otherwise the log names what users may rename or
    // replace, which for the third case is the program directory itself rather than C:\Tools.
    const bool proven = static_cast<bool>(ProveProgramsRunAdministratorsOnly(engine_, directory));
    const std::string log = TakeLog();
    EXPECT_EQ(proven, *c.named == L'\0') << log;
    if (*c.named) {
      EXPECT_NE(log.find("Refused to run the programs of " + ToUtf8(directory) +
                         " as administrator: users who are not administrators may rename or "
                         "replace " + ToUtf8(c.named) + ".\n"),
                std::string::npos)
          << log;
    }
  }
}

TEST_F(ElevatedBinariesGuardTest, AProgramDirectoryThatIsALinkRunsNothing) {
  const Path elsewhere = machine_.In(L"elsewhere");
  ASSERT_TRUE(MakeTestDirectories(elsewhere));
  SecureAsInstalled(elsewhere);
  RemoveTestTree(install_dir_);
  // The junction stands where the directory was and points at a secured folder, yet the guard must
  // still refuse because the path is a link.
  ASSERT_EQ(platform::CreateJunction(install_dir_, elsewhere), 0u);
  EXPECT_FALSE(ProveProgramsRunAdministratorsOnly(engine_, install_dir_));
  EXPECT_NE(TakeLog().find("Refused to run the programs of " + ToUtf8(install_dir_) +
                           " as administrator: " + ToUtf8(install_dir_) +
                           " is not a folder of its own (a link, or missing).\n"),
            std::string::npos);
}

// Between the proof and the last run nothing may swap the folder the programs run from.
TEST_F(ElevatedBinariesGuardTest, TheProvenDirectoryCannotBeMovedWhileTheProofLives) {
  const Path moved = JoinPath(ParentPath(install_dir_), L"moved");
  {
    // While this object is in scope, both the directory and its parent must refuse to move.
    const ProvenProgramDirectory proof = ProveProgramsRunAdministratorsOnly(engine_, install_dir_);
    ASSERT_TRUE(proof) << TakeLog();
    EXPECT_NE(platform::MoveFileExW(install_dir_, moved, 0), platform::kErrorSuccess);
    EXPECT_NE(platform::MoveFileExW(ParentPath(install_dir_), ParentPath(install_dir_) + L"-moved", 0),
              platform::kErrorSuccess);
  }
  // Once the proof is destroyed, the same move succeeds, so the hold ended with it.
  EXPECT_EQ(platform::MoveFileExW(install_dir_, moved, 0), platform::kErrorSuccess);
}

TEST_F(ElevatedBinariesGuardTest, AnotherEditionsRootIsNeverSecuredByThisProduct) {
  const Path foreign = machine_.In(L"Programs\\Pellucador_kta5");
  ASSERT_TRUE(MakeTestDirectories(foreign));
  SetSddl(foreign, kUsersMayModify);
  // A directory named for another edition is refused outright: icacls is never run on it and users
  // keep their write access.
  EXPECT_FALSE(ProveProgramsRunAdministratorsOnly(engine_, foreign));
  EXPECT_FALSE(Ran(L"icacls.exe"));
  EXPECT_TRUE(UsersMayWrite(foreign));
  EXPECT_NE(TakeLog().find("Refused to run the programs of " + ToUtf8(foreign)),
            std::string::npos);
}
#endif

}  // namespace
}  // namespace vellmora::testing
