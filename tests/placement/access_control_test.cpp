#include "placement/access_control.h"

#include "base/path_helpers.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "placement/placement_test.h"
#include "platform/files.h"
#include "platform/security.h"
#include "support/log_cursor.h"
#include "support/ordinary_user.h"
#include "base/product_registry_key.h"

namespace vellmora::testing {
namespace {

constexpr const wchar_t* kLocalSystem = L"S-1-5-18";
constexpr const wchar_t* kAdministrators = L"S-1-5-32-544";
constexpr const wchar_t* kUsers = L"S-1-5-32-545";

TEST(SanitizeToolOutput, LongMultiLineOutputBecomesOneLineOfAtMost3000Bytes) {
  std::string output;
  while (output.size() < 10000) output += "processed file: C:\\x\t\t  y\r\n";
  std::string clean = SanitizeToolOutput("  \n" + output);
  EXPECT_EQ(clean.size(), 3000u);
  EXPECT_EQ(clean.find_first_of("\t\r\n"), std::string::npos);
  EXPECT_EQ(clean.find("  "), std::string::npos);
  EXPECT_EQ(clean.rfind("processed file: C:\\x y processed", 0), 0u);
  EXPECT_EQ(SanitizeToolOutput(" \r\n\t "), "");
}

#if VELLMORA_PLATFORM_SIM

// What a principal may do with a path afterwards: r, w, x or "-" for each.
std::string AccessOf(const platform::Path& path, const std::wstring& sid) {
  sim::Access access = sim::EffectiveAccess(path, sid);
  return std::string(access.read ? "r" : "-") + (access.write ? "w" : "-") +
         (access.execute ? "x" : "-");
}

int IcaclsRuns() {
  int runs = 0;
  for (const auto& process : sim::StartedProcesses()) {
    if (EqualsIgnoringCase(LastComponent(process.image_path), L"icacls.exe")) ++runs;
  }
  return runs;
}

// What a drive root passes on: every signed-in user may modify what is created below it.
constexpr const wchar_t* kDriveRootSddl =
    L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICIIO;0x1301bf;;;AU)"
    L"(A;;0x4;;;AU)";

class AccessControlTest : public PlacementTest {
 protected:
  // The desktop user's LocalAppData, theirs as in their profile, and a tree they wrote in it.
  void WriteUsersTree(const platform::Path& root, const TreeManifest& files) {
    SetTestSddl(engine_.paths.local_app_data,
                L"O:" + sim::MachineUserSid() +
                    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + sim::MachineUserSid() +
                    L")");
    AsOrdinaryUser([&] { WriteTree(root, files); });
  }
  bool Marker(const wchar_t* name) {
    std::uint32_t value = 0;
    return ReadRegistryDword(RegistryRoot::kLocalMachine, kProductKey, name, &value) && value == 1;
  }
  LogCursor log_;
};

TEST_F(AccessControlTest, ProgramDirectoryIsReadOnlyForUsersWhateverTheDriveRootAllows) {
  const platform::Path dir = engine_.paths.InstallDir();
  SetTestSddl(engine_.paths.install_base, kDriveRootSddl);
  // Written where only administrators write and moved in whole, as an earlier version left it.
  const platform::Path written = machine_.In(L"written");
  WriteTree(written, {{L"VLMServ.exe", "server"}, {L"KolvC.dll", "lib"}, {L"bin\\Vellmora.exe", "p"}});
  ASSERT_EQ(platform::MoveFileExW(written, dir, 0), platform::kErrorSuccess);
  // Below a drive root every signed-in user may modify what is created.
  ASSERT_EQ(AccessOf(JoinPath(dir, L"VLMServ.exe"), sim::MachineUserSid()), "rwx");

  const int runs = IcaclsRuns();
  ASSERT_TRUE(SecureProgramFilesRoot(engine_)) << LogText();
  EXPECT_EQ(IcaclsRuns(), runs) << "set through handles, no tool started";
  for (const wchar_t* relative : {L"VLMServ.exe", L"KolvC.dll", L"bin\\Vellmora.exe", L"bin"}) {
    const platform::Path path = JoinPath(dir, relative);
    SCOPED_TRACE(ToUtf8(path));
    EXPECT_EQ(AccessOf(path, kLocalSystem), "rwx");
    EXPECT_EQ(AccessOf(path, kAdministrators), "rwx");
    EXPECT_EQ(AccessOf(path, kUsers), "r-x");
    EXPECT_EQ(AccessOf(path, sim::MachineUserSid()), "r-x");
  }
  // A file created later inherits the same.
  ASSERT_TRUE(WriteTestFile(JoinPath(dir, L"bin\\later.dll"), "later"));
  EXPECT_EQ(AccessOf(JoinPath(dir, L"bin\\later.dll"), sim::MachineUserSid()), "r-x");
  EXPECT_TRUE(Marker(L"ProgramFilesAclSecured"));
  EXPECT_NE(log_.NewText().find("ACL [ProgramFiles reset]: target=" + ToUtf8(dir) +
                                ", recursive=yes, launched=no, through=handles, entries=5, "
                                "win32Error=0."),
            std::string::npos);
  EXPECT_NE(LogText().find("[+] Vellmora runtime permissions secured."), std::string::npos);
}

TEST_F(AccessControlTest, ProgramDirectoryWithALinkInsideGetsNoIcaclsRun) {
  const platform::Path dir = engine_.paths.InstallDir();
  WriteTree(dir, {{L"VLMServ.exe", "server"}});
  WriteTree(machine_.In(L"canary"), {{L"keep.txt", "user"}});
  ASSERT_TRUE(MakeJunction(JoinPath(dir, L"bin"), machine_.In(L"canary")));
  const std::string canary_before = AccessOf(machine_.In(L"canary\\keep.txt"), kUsers);
  const int runs = IcaclsRuns();
  EXPECT_FALSE(SecureProgramFilesRoot(engine_));
  EXPECT_EQ(IcaclsRuns(), runs);
  EXPECT_NE(LogText().find("ACL failure [ProgramFiles unsafe entry]: target=" +
                           ToUtf8(JoinPath(dir, L"bin"))),
            std::string::npos)
      << LogText();
  EXPECT_EQ(AccessOf(machine_.In(L"canary\\keep.txt"), kUsers), canary_before);
  EXPECT_FALSE(Marker(L"ProgramFilesAclSecured"));
}

TEST_F(AccessControlTest, DataDirectoryGivesUsersWriteOnlyWhereTheEngineWrites) {
  const platform::Path root = engine_.paths.DataDir();
  WriteTree(root, {{L"Logs\\", ""},
                   {L"Engine\\UserData\\settings.json", "{}"},
                   {L"Engine\\Pie64\\Root.vhd", "root"},
                   {L"Engine\\Pie64\\Data.vhdx", "data"},
                   {L"Engine\\Manager\\KolvGlobal.xml", "<x/>"},
                   {L"Engine\\bin\\VLMServ.exe", "server"},
                   {L"VellmoraOX.conf", "klv.a=1"},
                   {L"Provisioning\\setup.cfg", "cfg"},
                   {L"installed-engine-package-manifest.json", "{}"},
                   {L"Runtime\\Pellucador_kta5\\x.dll", "x"}});
  ASSERT_TRUE(SecureProgramDataRoot(engine_)) << LogText();
  struct Expected {
    const wchar_t* relative;
    const char* users;
  };
  const Expected table[] = {
      {L"", "r-x"},
      {L"Logs", "rwx"},
      {L"Engine\\UserData\\settings.json", "rwx"},
      {L"Engine\\Pie64\\Data.vhdx", "rwx"},
      {L"Engine\\Pie64\\Root.vhd", "r--"},
      {L"Engine\\Manager\\KolvGlobal.xml", "rwx"},
      {L"Engine\\bin\\VLMServ.exe", "r-x"},
      {L"VellmoraOX.conf", "rwx"},
      {L"Provisioning\\setup.cfg", "r-x"},
      // Endpoint-protected: keeps what it received before activation (here: the root's).
      {L"installed-engine-package-manifest.json", "r-x"},
  };
  for (const Expected& e : table) {
    const platform::Path path = *e.relative ? JoinPath(root, e.relative) : root;
    SCOPED_TRACE(ToUtf8(path));
    EXPECT_EQ(AccessOf(path, kUsers), e.users);
    EXPECT_EQ(AccessOf(path, sim::MachineUserSid()), e.users);
    EXPECT_EQ(AccessOf(path, kLocalSystem).substr(0, 2), "rw");
    EXPECT_EQ(AccessOf(path, kAdministrators).substr(0, 2), "rw");
  }
  EXPECT_TRUE(Marker(L"ProgramDataAclSecured"));
  const std::string diagnostics = log_.NewText();
  EXPECT_NE(diagnostics.find("ACL [Mutable directory grant]: skipped missing target=" +
                             ToUtf8(JoinPath(root, L"Dumps")) + "."),
            std::string::npos);
  // The root is tightened before any child step runs.
  EXPECT_LT(diagnostics.find("ACL [ProgramData least privilege]"),
            diagnostics.find("ACL [ProgramData child inheritance]"));
}

TEST_F(AccessControlTest, PreservedTargetsAreSkippedOnlyOnTheInstalledDataDirectory) {
  WriteTree(engine_.paths.DataDir(), {{L"pellucador.conf", "p"}});
  WriteTree(machine_.In(L"staging"), {{L"pellucador.conf", "p"}});
  ASSERT_TRUE(SecureProgramDataRoot(engine_));
  std::string diagnostics = log_.NewText();
  EXPECT_NE(diagnostics.find("ACL [ProgramData child inheritance]: preserved pre-activation ACL "
                             "for endpoint-protected target=" +
                             ToUtf8(JoinPath(engine_.paths.DataDir(), L"pellucador.conf")) + "."),
            std::string::npos);
  log_.Skip();
  ASSERT_TRUE(SecureProgramDataRoot(engine_, machine_.In(L"staging")));
  diagnostics = log_.NewText();
  EXPECT_NE(diagnostics.find("ACL [ProgramData child inheritance]: target=" +
                             ToUtf8(machine_.In(L"staging\\pellucador.conf")) +
                             ", recursive=no, launched=no, through=handles"),
            std::string::npos)
      << diagnostics;
}

// A user who swaps "Logs" for a junction must not receive modify rights on its target.
TEST_F(AccessControlTest, ALinkedEntryOfTheDataDirectoryAndEverythingBelowItGetNoStep) {
  const platform::Path root = engine_.paths.DataDir();
  WriteTree(root, {{L"Engine\\Pie64\\Root.vhd", "root"}, {L"Dumps\\", ""}});
  // The canary keeps an access list of its own, which a step run through the link would replace.
  ASSERT_EQ(platform::CreateDirectoryWithSecurityW(
                machine_.In(L"canary"), L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FR;;;BU)"),
            platform::kErrorSuccess);
  WriteTree(machine_.In(L"canary"), {{L"Pie64\\Root.vhd", "elsewhere"}, {L"secret.txt", "s"}});
  ASSERT_TRUE(MakeJunction(JoinPath(root, L"Logs"), machine_.In(L"canary")));
  WriteTree(machine_.In(L"linkdir"), {{L"a.txt", "a"}});
  RemoveTestTree(JoinPath(root, L"Engine\\Pie64"));
  ASSERT_TRUE(MakeJunction(JoinPath(root, L"Engine\\Pie64"), machine_.In(L"canary\\Pie64")));
  const std::string before = AccessOf(machine_.In(L"canary\\secret.txt"), kUsers);
  const std::string before_vhd = AccessOf(machine_.In(L"canary\\Pie64\\Root.vhd"), kUsers);

  EXPECT_FALSE(SecureProgramDataRoot(engine_));
  EXPECT_EQ(AccessOf(machine_.In(L"canary\\secret.txt"), kUsers), before) << LogText();
  EXPECT_EQ(AccessOf(machine_.In(L"canary\\Pie64\\Root.vhd"), kUsers), before_vhd);
  EXPECT_EQ(AccessOf(JoinPath(root, L"Dumps"), kUsers), "rwx");  // the other children still
  const std::string log = LogText();
  EXPECT_NE(log.find("ACL failure [ProgramData traversal]: target=" +
                     ToUtf8(JoinPath(root, L"Engine")) + ", error=Operation not permitted (1)."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Warning: not all ProgramData permissions could be secured."),
            std::string::npos);
  EXPECT_FALSE(Marker(L"ProgramDataAclSecured"));
}

TEST_F(AccessControlTest, ADataRootThatIsAJunctionFailsValidationWithoutAnyRun) {
  WriteTree(machine_.In(L"elsewhere"), {{L"x.txt", "x"}});
  ASSERT_TRUE(MakeJunction(engine_.paths.DataDir(), machine_.In(L"elsewhere")));
  const int runs = IcaclsRuns();
  EXPECT_FALSE(SecureProgramDataRoot(engine_));
  EXPECT_EQ(IcaclsRuns(), runs);
  EXPECT_NE(LogText().find("ACL failure [ProgramData validation]: target=" +
                           ToUtf8(engine_.paths.DataDir()) + ", attributes=1040, win32Error=0."),
            std::string::npos)
      << LogText();
}

TEST_F(AccessControlTest, PerUserTreeIsWalkedBeforeItsRecursiveRuns) {
  const platform::Path target = JoinPath(engine_.paths.local_app_data, L"DO-Rarari_ovm5");
  EXPECT_FALSE(SecureLocalAppDataRoot(engine_));
  EXPECT_NE(LogText().find("ACL failure [LocalAppData validation]: target=" + ToUtf8(target)),
            std::string::npos);

  WriteUsersTree(target, {{L"cache\\a.bin", "a"}});
  ASSERT_TRUE(SecureLocalAppDataRoot(engine_)) << LogText();
  EXPECT_EQ(AccessOf(JoinPath(target, L"cache\\a.bin"), sim::MachineUserSid()).substr(0, 2), "rw");
  EXPECT_NE(LogText().find("[+] Local cache permissions restored for the desktop user."),
            std::string::npos);

  WriteTree(machine_.In(L"canary"), {{L"keep.txt", "k"}});
  AsOrdinaryUser(
      [&] { ASSERT_TRUE(MakeJunction(JoinPath(target, L"cache\\link"), machine_.In(L"canary"))); });
  const int runs = IcaclsRuns();
  EXPECT_FALSE(SecureLocalAppDataRoot(engine_));
  EXPECT_EQ(IcaclsRuns(), runs);
  EXPECT_NE(LogText().find("ACL failure [LocalAppData traversal]: target=" +
                           ToUtf8(JoinPath(target, L"cache\\link"))),
            std::string::npos);
}

// A user swaps a folder of a tree for a junction after the tree was walked and before its access
// list is reset: what the junction points at must keep its own.
TEST_F(AccessControlTest, AFolderSwappedForAJunctionAfterTheWalkKeepsItsTargetUnchanged) {
  struct Case {
    const char* plan;
    platform::Path tree;  // the folder the plan resets
    bool (*secure)(InstallerEngine&);
  };
  const Case cases[] = {
      {"data directory", JoinPath(engine_.paths.DataDir(), L"Engine"),
       [](InstallerEngine& engine) { return SecureProgramDataRoot(engine); }},
      {"per-user directory", JoinPath(engine_.paths.local_app_data, L"DO-Rarari_ovm5"),
       SecureLocalAppDataRoot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    const platform::Path swapped = JoinPath(c.tree, L"cache\\sub");
    const platform::Path canary = machine_.In(std::wstring(L"canary-") + (c.plan[0] == 'd' ? L"d" : L"u"));
    WriteTree(swapped, {{L"a.bin", "a"}});
    ASSERT_EQ(platform::CreateDirectoryWithSecurityW(
                  canary, L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FR;;;BU)"),
              platform::kErrorSuccess);
    WriteTree(canary, {{L"a.bin", "the same names, so that a walk by path sees nothing amiss"}});
    const std::string before = AccessOf(canary, sim::MachineUserSid()) + " " +
                               AccessOf(JoinPath(canary, L"a.bin"), sim::MachineUserSid());
    ASSERT_EQ(before, "r-- r--");
    // The swap, once the deepest folder has been listed.
    bool swapped_once = false;
    sim::SetListingHook([&](const std::wstring& directory) {
      if (swapped_once || PathKey(directory) != PathKey(swapped)) return;
      swapped_once = true;
      RemoveTestTree(swapped);
      ASSERT_TRUE(MakeJunction(swapped, canary));
    });
    const bool secured = c.secure(engine_);
    sim::SetListingHook({});
    ASSERT_TRUE(swapped_once);
    EXPECT_EQ(AccessOf(canary, sim::MachineUserSid()) + " " +
                  AccessOf(JoinPath(canary, L"a.bin"), sim::MachineUserSid()),
              before);
    EXPECT_FALSE(secured) << LogText();
  }
}

// Where users may write, a user may put a second name of a file elsewhere (a hard link) where a
// plan sets lists, even at a payload file's name: the list is that file's too, so it is left as
// it is.
TEST_F(AccessControlTest, AFileWithAnotherNameElsewhereKeepsItsList) {
  const platform::Path data = engine_.paths.DataDir();
  const platform::Path user = JoinPath(engine_.paths.local_app_data, L"DO-Rarari_ovm5");
  WriteTree(data, {{L"Logs\\today.txt", "log"}, {L"Engine\\Pie64\\Data.vhdx", "data"}});
  WriteTree(user, {{L"cache\\a.bin", "a"}});
  ASSERT_EQ(platform::CreateDirectoryWithSecurityW(machine_.In(L"private"),
                                                   L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"),
            platform::kErrorSuccess);
  const platform::Path secret = machine_.In(L"private\\secret.txt");
  ASSERT_TRUE(WriteTestFile(secret, "administrators' own"));
  for (const platform::Path& name :
       {JoinPath(data, L"Logs\\secret.txt"), JoinPath(data, L"Engine\\Pie64\\Root.vhd"),
        JoinPath(user, L"cache\\secret.txt")}) {
    ASSERT_EQ(platform::CreateHardLinkW(name, secret), 0u);
  }
  ASSERT_EQ(AccessOf(secret, kUsers), "---");

  EXPECT_TRUE(SecureProgramDataRoot(engine_)) << LogText();
  EXPECT_EQ(AccessOf(secret, kUsers), "---");
  EXPECT_TRUE(SecureLocalAppDataRoot(engine_)) << LogText();
  EXPECT_EQ(AccessOf(secret, kUsers), "---");
  EXPECT_EQ(AccessOf(JoinPath(data, L"Logs\\today.txt"), kUsers), "rwx");
  EXPECT_EQ(AccessOf(JoinPath(data, L"Engine\\Pie64\\Data.vhdx"), kUsers), "rwx");
  const std::string diagnostics = log_.NewText();
  for (const platform::Path& name :
       {JoinPath(data, L"Engine\\Pie64\\Root.vhd"), JoinPath(user, L"cache\\secret.txt")}) {
    EXPECT_NE(diagnostics.find("hard link]: left the list of a file with other names as it is "
                               "target=" + ToUtf8(name) + "."),
              std::string::npos)
        << ToUtf8(name);
  }
}

// A running player holds its disks without sharing them; setting a list needs no data access.
TEST_F(AccessControlTest, AFileAProgramHoldsWithoutSharingStillGetsItsList) {
  const platform::Path root = engine_.paths.DataDir();
  WriteTree(root, {{L"Engine\\Pie64\\Root.vhd", "root"}, {L"Engine\\Pie64\\Data.vhdx", "data"}});
  platform::UniqueHandle held;
  ASSERT_EQ(platform::CreateFileW(JoinPath(root, L"Engine\\Pie64\\Root.vhd"),
                                  platform::kGenericRead | platform::kGenericWrite, 0,
                                  platform::kOpenExisting, platform::kAttributeNormal, &held),
            platform::kErrorSuccess);
  EXPECT_TRUE(SecureProgramDataRoot(engine_)) << LogText();
  EXPECT_EQ(AccessOf(JoinPath(root, L"Engine\\Pie64\\Root.vhd"), kUsers), "r--");
  EXPECT_EQ(AccessOf(JoinPath(root, L"Engine\\Pie64\\Data.vhdx"), kUsers), "rwx");
}

// A list Windows refuses on one entry fails the program directory's plan as a failing tool run
// did: reported, no marker, and the proof before elevated runs then refuses them.
TEST_F(AccessControlTest, AListThatCannotBeSetOnAProgramIsReportedAndLeavesNoMarker) {
  const platform::Path dir = engine_.paths.InstallDir();
  WriteTree(dir, {{L"VLMServ.exe", "server"}, {L"KolvC.dll", "lib"}});
  SetTestSddl(JoinPath(dir, L"VLMServ.exe"), L"O:BAD:(A;;FA;;;BA)(A;;FA;;;BU)");
  sim::InjectFault({"set_security", L"*\\VLMServ.exe", 1, platform::kErrorAccessDenied});
  EXPECT_FALSE(SecureProgramFilesRoot(engine_));
  sim::ClearFaults();
  const std::string log = LogText();
  EXPECT_NE(log.find("ACL failure [ProgramFiles reset]. See the diagnostic log for the Windows "
                     "response."),
            std::string::npos);
  EXPECT_NE(log.find("Failed to secure the Vellmora runtime permissions."), std::string::npos);
  EXPECT_NE(log_.NewText().find("ACL [ProgramFiles reset]: target=" + ToUtf8(dir) +
                                ", recursive=yes, launched=no, through=handles, entries=3, "
                                "win32Error=5."),
            std::string::npos);
  EXPECT_FALSE(Marker(L"ProgramFilesAclSecured"));
  EXPECT_EQ(AccessOf(JoinPath(dir, L"VLMServ.exe"), sim::MachineUserSid()), "rwx");
  EXPECT_EQ(AccessOf(JoinPath(dir, L"KolvC.dll"), sim::MachineUserSid()), "r-x");
}

// The trees users may write are set through handles, without a tool: an entry that cannot be
// opened fails the steps that reach it, the rest of the tree is still set, and no marker is
// written.
TEST_F(AccessControlTest, AnEntryTheWalkCannotOpenFailsItsStepsAndTheRestIsStillSet) {
  const platform::Path data = engine_.paths.DataDir();
  const platform::Path user = JoinPath(engine_.paths.local_app_data, L"DO-Rarari_ovm5");
  WriteTree(data, {{L"Engine\\cache\\a.bin", "a"}, {L"Logs\\b.txt", "b"}});
  WriteUsersTree(user, {{L"cache\\a.bin", "a"}, {L"other\\b.bin", "b"}});
  sim::InjectFault({"create_file", L"*\\cache\\a.bin", 1, platform::kErrorAccessDenied});
  sim::InjectFault({"create_file", L"*\\cache\\a.bin", 2, platform::kErrorAccessDenied});
  EXPECT_FALSE(SecureProgramDataRoot(engine_));
  EXPECT_FALSE(SecureLocalAppDataRoot(engine_));
  sim::ClearFaults();
  const std::string log = LogText();
  for (const char* line :
       {"ACL failure [ProgramData child inheritance] on ", "ACL failure [ProgramData child reset] on ",
        "Warning: not all ProgramData permissions could be secured.",
        "ACL failure [LocalAppData inheritance]. See the diagnostic log for the Windows response.",
        "Failed to restore the LocalAppData cache permissions."}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_NE(log_.NewText().find("ACL [LocalAppData reset]: target=" + ToUtf8(user) +
                                ", recursive=yes, launched=no, through=handles, entries=4, "
                                "win32Error=5."),
            std::string::npos);
  EXPECT_FALSE(Marker(L"ProgramDataAclSecured"));
  EXPECT_EQ(AccessOf(JoinPath(data, L"Logs\\b.txt"), kUsers), "rwx");
  EXPECT_EQ(AccessOf(JoinPath(user, L"other\\b.bin"), sim::MachineUserSid()).substr(0, 2), "rw");
}

#endif

}  // namespace
}  // namespace vellmora::testing
