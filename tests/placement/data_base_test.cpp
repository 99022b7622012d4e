// The folder that holds the data directory: made private when the installer makes it, refused
// when it is a link or someone other than the administrators made it, and held while in use.

#include "placement/data_base.h"

#include "base/path_helpers.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "placement/interrupted_operation.h"
#include "placement/placement_test.h"
#include "placement/recovery_journal.h"
#include "platform/files.h"
#include "platform/security.h"
#include "support/ordinary_user.h"
#include "support/wine_detection.h"

#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#endif

namespace vellmora::testing {
namespace {

const TreeManifest kElsewhere = {{L"Vellmora\\Vellmora.exe", "someone's"}, {L"keep.txt", "keep"}};

class DataBaseTest : public PlacementTest {
 protected:
  DataBaseTest() { RemoveTestTree(engine_.paths.data_base); }
  ~DataBaseTest() override { RemoveJournal(); }
  platform::Path DataBase() const { return engine_.paths.data_base; }
};

TEST_F(DataBaseTest, AMissingFolderIsMadePrivateAndHeldWhileTheProcessRuns) {
  std::string message;
  ASSERT_TRUE(ProveDataBase(engine_, false, &message)) << message;
  EXPECT_FALSE(Exists(DataBase())) << "only the installation makes it";
  ASSERT_TRUE(ProveDataBase(engine_, true, &message)) << message;
  ASSERT_TRUE(Exists(DataBase()));
  EXPECT_EQ(LogText(), "");
  platform::UniqueHandle folder;
  ASSERT_EQ(platform::CreateFileW(DataBase(), platform::kAccessReadControl, platform::kShareAll,
                                  platform::kOpenExisting,
                                  platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint,
                                  &folder),
            platform::kErrorSuccess);
  std::wstring sddl;
  ASSERT_EQ(platform::GetSecuritySddl(folder.Get(), &sddl), platform::kErrorSuccess);
  // Wine makes up the descriptor it reads back.
  if (!RunningUnderWine()) {
    EXPECT_EQ(sddl.rfind(L"O:BAD:P", 0), 0u) << ToUtf8(sddl);
  }
#if VELLMORA_PLATFORM_SIM
  const sim::Access users = sim::EffectiveAccess(DataBase(), platform::kUsersSid);
  EXPECT_TRUE(users.read);
  EXPECT_FALSE(users.write) << "users may not create, rename or delete anything in it";
  EXPECT_FALSE(sim::EffectiveAccess(DataBase(), sim::MachineUserSid()).write);
#endif
  // Held: nobody renames it away to put a link in its place.
  EXPECT_NE(platform::MoveFileExW(DataBase(), DataBase() + L".moved", 0), platform::kErrorSuccess);
  EXPECT_TRUE(ProveDataBase(engine_, true, &message)) << message;
}

TEST_F(DataBaseTest, ALinkOrAFolderAnOrdinaryUserMadeIsRefusedBeforeAnythingChanges) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  const platform::Path elsewhere = machine_.In(L"Elsewhere");
  struct Case {
    const char* what;
    bool junction;
    const char* reason;
  };
  for (const Case& test :
       {Case{"a junction to a folder of the user's choosing", true,
             "it is a link (a reparse point)"},
        Case{"a folder an ordinary user made", false,
             "it is owned by neither the Administrators group nor LocalSystem"}}) {
    for (bool create : {false, true}) {
      SCOPED_TRACE(std::string(test.what) + (create ? ", installing" : ", any operation"));
      RemoveTestTree(DataBase());
      RemoveTestTree(elsewhere);
      WriteTree(elsewhere, kElsewhere);
      AsOrdinaryUser([&] {
        if (test.junction) {
          ASSERT_TRUE(MakeJunction(DataBase(), elsewhere));
        } else {
          WriteTree(DataBase(), kElsewhere);
        }
      });
      // A journal that would otherwise move trees in it.
      RecoveryJournal journal;
      journal.operation = "engine";
      journal.state = kJournalPreserved;
      journal.pie64_recovery_root = JoinPath(DataBase(), L"Vellmora.ostrevin-backup-0123");
      ASSERT_TRUE(WriteRegistryStringFlushed(RegistryRoot::kLocalMachine,
                                             L"SOFTWARE\\Ostrevin\\Vellmora",
                                             kRecoveryJournalValue, FormatJournal(journal)));
      const std::string expected =
          "The folder " + ToUtf8(DataBase()) +
          " is not safe for the Vellmora data: it is a link or was not created by an "
          "administrator. Rename or remove it, then try again.";
      std::string message;
      EXPECT_FALSE(ProveDataBase(engine_, create, &message));
      EXPECT_EQ(message, expected);
      message.clear();
      EXPECT_FALSE(RecoverInterruptedOperation(engine_, &message));
      EXPECT_EQ(message, expected);
      EXPECT_NE(LogText().find("The folder that holds the Vellmora data, " + ToUtf8(DataBase()) +
                               ", is not used: " + test.reason + "."),
                std::string::npos) << LogText();
      RecoveryJournal kept;
      EXPECT_EQ(ReadJournal(&kept), JournalRead::kPresent);
      EXPECT_EQ(ReadTree(elsewhere), kElsewhere);
      platform::FileStatus status;
      ASSERT_EQ(platform::GetFileStatus(DataBase(), &status), platform::kErrorSuccess);
      EXPECT_EQ((status.attributes & platform::kAttributeReparsePoint) != 0, test.junction);
      if (test.junction) {
        RemoveTestTree(DataBase());
      } else {
        EXPECT_EQ(ReadTree(DataBase()), kElsewhere) << "nothing is left in it";
      }
    }
  }
  // One an administrator made is used as it is.
  RemoveTestTree(DataBase());
  WriteTree(DataBase(), kElsewhere);
  std::string message;
  EXPECT_TRUE(ProveDataBase(engine_, true, &message)) << message;
  EXPECT_EQ(ReadTree(DataBase()), kElsewhere);
#endif
}

}  // namespace
}  // namespace vellmora::testing
