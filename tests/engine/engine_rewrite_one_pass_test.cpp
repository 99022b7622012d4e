// Path normalisation with the COM identity isolation inside its read of each binary, against the
// two steps one after the other: the same files when both succeed, and otherwise the same step
// failing first with the same line, whichever binary or later file goes wrong.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/path_helpers.h"
#include "base/text.h"
#include "engine/engine_com_isolation.h"
#include "engine/engine_templates.h"
#include "engine/engine_test.h"
#include "engine/path_normalization.h"
#include "platform/files.h"
#include "windows/com_engine_fixture.h"

#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#endif

namespace vellmora::testing {
namespace {

using Contents = std::map<std::wstring, std::string>;

// Mapping texts a PE image may hold (each keeps its byte length), so that normalisation changes
// the binaries before the isolation does.
std::string MappedPeTexts() {
  const std::string z(1, '\0');
  return "DO-Rarari_kta5" + z + "KolvRT.dll" + z + Utf16("pellucador.conf") + z + z;
}

// The isolation tests' binaries, each but the proxy library with mapping texts; the player's
// product folder name (a text of another length here) left out.
Contents ComBinariesWithMappedTexts() {
  const std::string z(1, '\0');
  Contents com = ComEngineContents();
  com[L"Vellmora.exe"] = com[L"Vellmora.exe"].substr(0, 16) + z + "VirtualBox.VirtualBoxClient.1" +
                         z + "RV-Player_kta5" + z + std::string("2.22.1\0\0", 8);
  for (auto& [name, content] : com) {
    if (name != L"KolvProxyStub.dll") content += MappedPeTexts();
  }
  return com;
}

// A path whose replacement has another length: normalisation refuses it inside a PE image.
const char kResizedPath[] = "C:\\Program Files\\Pellucador_kta5\\x";

struct RewriteOutcome {
  bool normalized = false;
  bool isolated = false;
  std::vector<std::string> log;
  // Every file of the three roots after a success, else the one the case names.
  std::map<std::string, std::string> files;
};

class EngineRewriteOnePassTest : public EngineTest {
 protected:
  // Stages the Engine with these COM binaries (and the case's other files), then runs
  // normalisation and isolation, either as two steps or in one pass.
  RewriteOutcome Rewrite(const Contents& com, const std::function<void()>& extra, bool one_pass,
                         const wchar_t* kept = nullptr) {
    for (const platform::Path& root : {pf_, pd_, la_, machine_.In(L"package")}) {
      RemoveTestTree(root);
    }
    forge::PackageOptions options;
    options.payload_bytes = 256u << 10;
    StageForgedEngine(options);
    WriteComEngine(pf_, com);
    if (extra) extra();
    std::string error;
    EXPECT_TRUE(MaterializeEngineTemplates(pd_, &error, engine_)) << error;
    const std::size_t lines = engine_.TakeSnapshot().log_lines.size();
    RewriteOutcome run;
    ComIsolationInNormalization in_normalization(pf_);
    run.normalized =
        NormalizeEnginePaths(engine_, pf_, pd_, la_, one_pass ? &in_normalization : nullptr);
    run.isolated = run.normalized && IsolateEngineComIdentity(engine_, pf_, 0.0f, 1.0f,
                                                              one_pass ? &in_normalization : nullptr);
    const std::vector<std::string> log = engine_.TakeSnapshot().log_lines;
    run.log.assign(log.begin() + static_cast<std::ptrdiff_t>(lines), log.end());
#if VELLMORA_PLATFORM_SIM
    sim::ClearFaults();
#endif
    if (run.isolated) {
      for (const auto& [root, name] : {std::pair{pf_, "PF"}, {pd_, "PD"}, {la_, "LA"}}) {
        ReadTree(root, name, &run.files);
      }
    } else if (kept != nullptr) {
      run.files[ToUtf8(kept)] = Read(JoinPath(pf_, kept));
    }
    return run;
  }

  void ReadTree(const platform::Path& directory, const std::string& prefix,
                std::map<std::string, std::string>* files) {
    std::vector<platform::DirectoryEntry> entries;
    ASSERT_EQ(platform::ListDirectory(directory, &entries), platform::kErrorSuccess);
    for (const platform::DirectoryEntry& entry : entries) {
      const platform::Path path = JoinPath(directory, entry.name);
      const std::string name = prefix + "\\" + ToUtf8(entry.name);
      if ((entry.status.attributes & platform::kAttributeDirectory) != 0) {
        ReadTree(path, name, files);
      } else {
        (*files)[name] = Read(path);
      }
    }
  }

  void Fail(const char* kind, const std::wstring& pattern) {
#if VELLMORA_PLATFORM_SIM
    sim::InjectFault({kind, pattern, 1, platform::kErrorDiskFull});
#else
    (void)kind;
    (void)pattern;
#endif
  }
};

TEST_F(EngineRewriteOnePassTest, EndsAsTheTwoStepsEndWhateverGoesWrong) {
  const std::string z(1, '\0');
  struct Case {
    const char* name;
    std::function<void(Contents*)> change;
    std::function<void()> extra;  // other files, or a fault
    bool succeeds;
    bool needs_faults = false;
    const wchar_t* kept = nullptr;  // a binary that must end the same even though the run fails
  };
  const Case cases[] = {
      {"every binary isolated", nullptr, nullptr, true},
      {"a binary holding a path of another length",
       [&](Contents* c) { (*c)[L"KolvC.dll"] += kResizedPath + z; }, nullptr, false},
      {"a binary the isolation fails on, then a program normalisation refuses",
       [](Contents* c) {
         (*c)[L"VBoxCAPI.dll"] = "VirtualBox.VirtualBox.VirtualBox" + MappedPeTexts();
       },
       [this] {
         Write(JoinPath(la_, L"tools\\late.exe"), "MZ" + std::string(kResizedPath));
       },
       false, false, L"VBoxCAPI.dll"},
      // The personalization fails after it has patched the identities: what normalisation alone
      // writes is made again from the file.
      {"a proxy in neither order, holding mapping texts",
       [](Contents* c) { (*c)[L"KolvProxyStub.dll"] += MappedPeTexts(); },
       [this] {
         const platform::Path proxy = JoinPath(pf_, L"KolvProxyStub.dll");
         Write(proxy, WithTwoProxyRowsSwapped(Read(proxy)));
       }, false, false,
       L"KolvProxyStub.dll"},
      {"a required binary without identity",
       [](Contents* c) { (*c)[L"KolvVMMgr.exe"] = "nothing shared"; }, nullptr, false},
      {"the server path left in the runtime",
       [&](Contents* c) { (*c)[L"VLCore.dll"] = "VirtualBox.Session" + z; }, nullptr, false},
      {"the client class missing from the client library",
       [](Contents* c) { (*c)[L"KolvC.dll"] = "VirtualBox.Session.1"; }, nullptr, false},
      {"a private server already staged", nullptr,
       [this] { Write(JoinPath(pf_, L"VLMServ.exe"), "MZ"); },
       false},
      // The one write is normalisation's when normalisation changes the binary, else the
      // isolation's: each step fails as it did when each wrote on its own.
      {"a failed write of a binary normalisation changes", nullptr,
       [this] { Fail("write", L"*\\KolvVMMgr.exe.vellmora.tmp"); },
       false, true},
      {"a failed write of a binary only the isolation changes",
       [](Contents* c) { (*c)[L"KolvTypeLib.dll"] = BinaryGuidBytes("0582363E-7A11-46B1-9A3C-DF675EA24589"); },
       [this] { Fail("write", L"*\\KolvTypeLib.dll.vellmora.tmp"); },
       false, true},
      // Normalisation writes the server's file name where the isolation's scan of the bytes as
      // read found nothing, far from any identity: the isolation must still replace it. Last, as
      // the profile stays.
      {"an identity that normalisation writes",
       [&](Contents* c) {
         (*c)[L"RV-Common.dll"] += std::string(16 << 10, 'x') + "__OSTREVIN_USERPROFILE__" + z;
       },
       [this] { engine_.paths.user_profile = L"C:\\Users\\abc\\KolvSVC.exe"; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#if !VELLMORA_PLATFORM_SIM
    if (c.needs_faults) continue;
#endif
    Contents com = ComBinariesWithMappedTexts();
    if (c.change) c.change(&com);
    const RewriteOutcome two_steps = Rewrite(com, c.extra, false, c.kept);
    const RewriteOutcome one_pass = Rewrite(com, c.extra, true, c.kept);
    EXPECT_EQ(two_steps.isolated, c.succeeds) << ::testing::PrintToString(two_steps.log);
    EXPECT_EQ(one_pass.normalized, two_steps.normalized);
    EXPECT_EQ(one_pass.isolated, two_steps.isolated);
    EXPECT_EQ(one_pass.log, two_steps.log);
    EXPECT_EQ(one_pass.files, two_steps.files);
  }
}

#if VELLMORA_PLATFORM_SIM
// Normalisation peeks at each binary's first bytes and reads it; nothing opens it after that, not
// the isolation and not the validation of the binaries it has just written.
TEST_F(EngineRewriteOnePassTest, EachComBinaryIsOpenedOnlyByNormalisation) {
  const Contents com = ComBinariesWithMappedTexts();
  const auto fail_later_opens = [&] {
    for (const auto& [name, content] : com) {
      sim::InjectFault({"create_file", L"*\\" + name, 3, platform::kErrorSharingViolation});
    }
    sim::InjectFault({"create_file", L"*\\VLMServ.exe", 1, platform::kErrorSharingViolation});
  };
  const RewriteOutcome one_pass = Rewrite(com, fail_later_opens, true);
  EXPECT_TRUE(one_pass.isolated) << ::testing::PrintToString(one_pass.log);
  // The faults do hit the two steps, which read every binary again.
  EXPECT_FALSE(Rewrite(com, fail_later_opens, false).isolated);
}
#endif

}  // namespace
}  // namespace vellmora::testing
