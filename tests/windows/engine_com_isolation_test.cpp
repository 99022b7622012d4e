/*
 * Tests the step that gives a staged Engine's COM binaries a private identity, both through
 * IsolateEngineComIdentity over a directory that WriteComEngine fills and through
 * PersonalizeEngineBinary on single files. The whole-run test checks the renamed server, the
 * absence of the original tag, each PE checksum, and proxy tables that the repair then accepts
 * unchanged. The failure tests change one file each and judge the run by its last log line and by
 * files that must keep their bytes, including after a failed write, a link and a proxy in an
 * unknown order. The last tests compare single-file patching with a pass-by-pass reference and
 * feed it damaged headers.
 */
#include "engine/engine_com_isolation.h"

#include <functional>

#include "base/path_helpers.h"
#include "base/pe_checksum.h"
#include "base/text.h"
#include "base/version_patch.h"
#include "forge/pe_image.h"
#include "base/pe64_view.h"
#include "platform/files.h"
#include "windows/com_engine_fixture.h"
#include "windows/com_identity_occurrences.h"
#include "windows/engine_binary_personalization.h"
#include "windows/proxy_interface_tables.h"
#include "windows/windows_test.h"

namespace vellmora::testing {
namespace {

class EngineComIsolationTest : public WindowsTest {
 protected:
  // Every test stages into this one directory under the test machine. dir_ is const, so it must be
  // set in the initializer list.
  EngineComIsolationTest() : dir_(machine_.In(L"stage\\PF")) {}

  // When the file cannot be read, records a test failure and returns an empty string, so later
  // comparisons fail instead of reading garbage.
  std::string ReadFile(const wchar_t* name) {
    std::string bytes;
    EXPECT_TRUE(ReadTestFile(JoinPath(dir_, name), &bytes)) << ToUtf8(name);
    return bytes;
  }
  bool Exists(const wchar_t* name) {
    platform::FileStatus status;
    return platform::GetFileStatus(JoinPath(dir_, name), &status) == platform::kErrorSuccess;
  }
  // Reads the install log file; returns empty text if it cannot be read.
  std::string DiagnosticLog() {
    std::string text;
    ReadTestFile(InstallLog::Instance().CurrentPath(), &text);
    return text;
  }
  const platform::Path dir_;

 public:
  // Public because the case lambdas in StopsAtTheFirstBinaryThatCannotBeIsolated receive the
  // fixture as a pointer and call this from outside the class.
  std::string PathOf(const wchar_t* name) { return ToUtf8(JoinPath(dir_, name)); }

};

TEST_F(EngineComIsolationTest, GivesEveryBinaryThePrivateIdentity) {
  WriteComEngine(dir_, ComEngineContents());
  // Kept so the check at the end can require RV-Apn.dll to stay byte for byte as shipped.
  const std::string untouched = ReadFile(L"RV-Apn.dll");
  // With progress spanning 0 to 1, the run's own range of 0.2 to 0.6 must leave the bar at 0.6,
  // checked within 1e-6 below.
  engine_.SetProgressRange(0.0f, 1.0f);

  ASSERT_TRUE(IsolateEngineComIdentity(engine_, dir_, 0.2f, 0.6f)) << LogText();
  EXPECT_NE(LogText().find("[+] Isolated staged COM identity across 12 binaries ("),
            std::string::npos)
      << LogText();
  EXPECT_NEAR(engine_.TakeSnapshot().progress, 0.6f, 1e-6);
  EXPECT_TRUE(Exists(L"VLMServ.exe"));
  EXPECT_FALSE(Exists(L"KolvSVC.exe"));
  EXPECT_NE(DiagnosticLog().find("COM proxy IID lookup validated: 224 interfaces."),
            std::string::npos);

  for (const auto& [name, content] : ComEngineContents()) {
    // KolvSVC.exe is read under its new name, since the run renames the server.
    const wchar_t* file = name == L"KolvSVC.exe" ? L"VLMServ.exe" : name.c_str();
    SCOPED_TRACE(ToUtf8(file));
    const std::string image = ReadFile(file);
    std::string error;
    EXPECT_TRUE(VerifyNoOriginalIdentity(image, 0, image.size(), &error)) << error;
    EXPECT_EQ(image.find("_kta5"), std::string::npos);
    // The PE header offset sits in the 4 bytes at 60, and the CheckSum field is 88 bytes past it.
    // Each patched image must carry a checksum recomputed over its new bytes.
    const std::size_t checksum_at = static_cast<std::size_t>(ReadLe(image, 60, 4)) + 88;
    EXPECT_EQ(ReadLe(image, checksum_at, 4), forge::PeChecksum(image, checksum_at));
  }
  EXPECT_EQ(ReadFile(L"RV-Apn.dll"), untouched);

  const std::string server = ReadFile(L"VLMServ.exe");
  EXPECT_NE(server.find("{8DC0F64F-6C11-4311-92B8-AB864871824C}"), std::string::npos);
  EXPECT_NE(server.find(Utf16Text("{5bfe032c-2a3c-49fa-ba49-ff5be5a2efeb}")), std::string::npos);
  EXPECT_NE(server.find("VellmoraVM.VellmoraVM.1"), std::string::npos);
  EXPECT_NE(server.find(std::string("\0" "3.0.0.1\0", 9)), std::string::npos);
  EXPECT_NE(server.find(std::string("12.22.1\0\0", 9)), std::string::npos);
  const std::string player = ReadFile(L"Vellmora.exe");
  EXPECT_NE(player.find(std::string("2.22.1\0\0", 8)), std::string::npos);
  EXPECT_NE(player.find("Pellucador_ovm5"), std::string::npos);
  const std::string common = ReadFile(L"RV-Common.dll");
  EXPECT_NE(common.find(std::string("\0KolvSvc\0", 9)), std::string::npos);
  EXPECT_NE(common.find("\x0F" + Utf16Text("VLMServ")), std::string::npos);
  EXPECT_NE(common.find(Utf16Text("RV-Common_ovm5")), std::string::npos);

  // The proxy's tables are now in the private order, which validates as it is.
  std::string proxy = ReadFile(L"KolvProxyStub.dll");
  const std::string repaired_once = proxy;
  std::size_t interfaces = 0;
  std::string error;
  // Repairing the already repaired tables must succeed and change nothing, which shows they are
  // already in the private order.
  ASSERT_TRUE(RepairProxyInterfaceTables(&proxy, &interfaces, &error)) << error;
  EXPECT_EQ(proxy, repaired_once);

  // The renamed server marks the directory as isolated: a second run refuses and changes nothing.
  EXPECT_FALSE(IsolateEngineComIdentity(engine_, dir_, 0.2f, 0.6f));
  EXPECT_NE(LogText().find("The staged Engine already contains a private COM server name; "
                           "refusing an ambiguous package."),
            std::string::npos);
  EXPECT_EQ(ReadFile(L"KolvProxyStub.dll"), repaired_once);
}

TEST_F(EngineComIsolationTest, StopsAtTheFirstBinaryThatCannotBeIsolated) {
  using Contents = std::map<std::wstring, std::string>;
  // A one-byte NUL string, used to build NUL-bounded contents in the cases.
  const std::string z(1, '\0');
  struct Case {
    const char* name;
    std::function<void(Contents*)> change;
    // Builds the expected last log line. It takes the fixture so it can call PathOf for full
    // paths.
    std::function<std::string(EngineComIsolationTest*)> line;
    const wchar_t* unchanged;  // a file that must keep its bytes, or null
  };
  const Case cases[] = {
      {"required binary missing", [](Contents* c) { c->erase(L"KolvTypeLib.dll"); },
       [](EngineComIsolationTest* t) {
         return "The staged Engine is missing a COM component: " + t->PathOf(L"KolvTypeLib.dll") +
                ".";
       },
       nullptr},
      {"required binary without identity",
       [](Contents* c) { (*c)[L"KolvVMMgr.exe"] = "nothing shared"; },
       [](EngineComIsolationTest* t) {
         return "The staged Engine COM component lacks the expected source identity: " +
                t->PathOf(L"KolvVMMgr.exe") + ".";
       },
       nullptr},
      {"overlapping identities",
       [](Contents* c) { (*c)[L"VBoxCAPI.dll"] = "VirtualBox.VirtualBox.VirtualBox"; },
       [](EngineComIsolationTest* t) {
         return "The staged Engine COM component could not be personalized: " +
                t->PathOf(L"VBoxCAPI.dll") + ".";
       },
       L"VBoxCAPI.dll"},
      {"not a PE image", [](Contents* c) { (*c)[L"KolvC.dll"] = std::string("MZ but short"); },
       [](EngineComIsolationTest* t) {
         return "The staged Engine COM component could not be personalized: " +
                t->PathOf(L"KolvC.dll") + ".";
       },
       nullptr},
      {"server path left in the runtime",
       [z](Contents* c) { (*c)[L"VLCore.dll"] = "VirtualBox.Session" + z; },
       [](EngineComIsolationTest*) {
         return std::string("The staged COM identity did not pass validation: VLCore.dll still "
                            "references the shared COM server or lacks its private server path.");
       },
       nullptr},
      {"CLR member name missing",
       [z](Contents* c) { (*c)[L"RV-Common.dll"] = z + "KolvSVC" + z; },
       [](EngineComIsolationTest*) {
         return std::string("The staged COM identity did not pass validation: RV-Common.dll CLR "
                            "metadata lost the KolvSvc member name.");
       },
       nullptr},
      {"client class missing from the client library",
       [](Contents* c) { (*c)[L"KolvC.dll"] = "VirtualBox.Session.1"; },
       [](EngineComIsolationTest* t) {
         return "The staged COM identity did not pass validation: The expected private COM GUID "
                "is missing from " + t->PathOf(L"KolvC.dll");
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty directory, so files left by an earlier case cannot change the
    // result.
    RemoveTestTree(dir_);
    Contents contents = ComEngineContents();
    c.change(&contents);
    WriteComEngine(dir_, contents);
    const std::string before = c.unchanged ? ReadFile(c.unchanged) : "";
    // The count before the run lets the assertion below require at least one new line, so
    // log.back() is this run's line and not an older one.
    const std::size_t lines = engine_.TakeSnapshot().log_lines.size();
    EXPECT_FALSE(IsolateEngineComIdentity(engine_, dir_, 0, 1));
    const auto log = engine_.TakeSnapshot().log_lines;
    ASSERT_GT(log.size(), lines);
    EXPECT_EQ(log.back(), c.line(this));
    if (c.unchanged) {
      // Only the overlapping-identities case names a file; its bytes must survive the failure
      // unchanged.
      EXPECT_EQ(ReadFile(c.unchanged), before);
    }
  }
}

// A binary is switched in whole or not at all: a disk that fills up while the patched image is
// written leaves the shipped one as it was.
// A large binary whose identities, tags and version blocks stand far apart, side by side and at
// both ends of its section: the one scan and the passes around what it found must give the bytes
// that the passes over the whole section give, and the same count.
TEST_F(EngineComIsolationTest, ALargeBinaryIsPatchedAsPassesOverTheWholeSectionWould) {
  const std::string z(1, '\0');
  const std::string pieces[] = {
      BinaryGuidBytes("F1C2EA8F-9FCD-43C1-A8DB-94F57A3BAE9A"),
      "_kta5" + BinaryGuidBytes("F2DB3C6E-125C-4103-97F9-E4BC42A449F4"),
      std::string("2.22.1\0\0", 8) + "f1c2ea8f-9fcd-43c1-a8db-94f57a3bae9a",
      Utf16Text("{780f9948-8f17-41bd-bb08-3db2f47684b8}_kta5") + z,
      z + "KolvSVC" + z + "VirtualBox.VirtualBoxClient.1_kta5",
      std::string("12.22.1\0\0", 9) + Utf16Text("VirtualBox.Session_kta5"),
      // A server name that the tag follows is no stand-alone name, before or after the tag changes.
      z + "KolvSVC_kta5" + z + "\x0F" + Utf16Text("KolvSVC") + z,
  };
  // Seven gaps, one before each piece. 0 puts the first piece at the very start, 1 sets two pieces
  // nearly side by side, and the large gaps spread the rest far apart.
  const std::size_t gaps[] = {0, 3, 500, 1200, 30000, 1, 90000};
  std::string data;
  std::size_t k = 0;
  for (const std::string& piece : pieces) data += std::string(gaps[k++], 'q') + piece;
  // A last copy of the first piece after 4000 filler bytes puts an identity at the far end too.
  data += std::string(4000, 'q') + pieces[0];
  std::map<std::wstring, std::string> files = ComEngineContents();
  files[L"KolvC.dll"] = data;
  WriteComEngine(dir_, files);
  const std::string image = ReadFile(L"KolvC.dll");

  // The reference is built on a copy of the written image, over each section's raw data, clipped
  // to the file size.
  PeHeaders headers;
  ASSERT_EQ(ReadPeHeaders(image, &headers), PeHeaderCheck::kValid);
  std::string expected = image;
  ComReplacementCounters counters;
  // Replaces to.size() bytes at each match, so from and to must be the same length, as every pair
  // here is; this leaves all offsets in place. A match counts only if it ends within end, and each
  // one adds 1 to the counter.
  auto replace_all = [&](std::size_t begin, std::size_t end, const std::string& from,
                         const std::string& to) {
    for (std::size_t at = expected.find(from, begin);
         at != std::string::npos && at + from.size() <= end; at = expected.find(from, at + from.size())) {
      expected.replace(at, to.size(), to);
      ++counters.tag_and_version;
    }
  };
  for (const PeSection& section : headers.sections) {
    const std::size_t begin = section.raw_pointer;
    const std::size_t end = std::min<std::size_t>(begin + section.raw_size, expected.size());
    replace_all(begin, end, "_kta5", "_ovm5");
    replace_all(begin, end, Utf16Text("_kta5"), Utf16Text("_ovm5"));
    // PatchVersionBlocks returns how many blocks it patched; that count goes into the same counter
    // so Total covers it.
    counters.tag_and_version += PatchVersionBlocks(&expected, begin, end);
    std::string error;
    ASSERT_TRUE(PatchComIdentityInRange(&expected, begin, end, &counters, &error)) << error;
  }
  // The checksum is updated last, after every patch, so it covers the final bytes.
  ASSERT_EQ(UpdatePeChecksum(&expected), PeChecksumUpdate::kUpdated);

  const PersonalizationResult result = PersonalizeEngineBinary(JoinPath(dir_, L"KolvC.dll"), {});
  ASSERT_TRUE(result.succeeded);
  // Both the replacement count and every byte must match the pass-by-pass reference.
  EXPECT_EQ(result.replacements, counters.Total());
  EXPECT_EQ(ReadFile(L"KolvC.dll"), expected);
}

TEST_F(EngineComIsolationTest, AFailedWriteLeavesTheBinaryWhole) {
  REQUIRE_SIMULATED_MACHINE();
  WriteComEngine(dir_, ComEngineContents());
  const std::string before = ReadFile(L"KolvC.dll");
#if VELLMORA_PLATFORM_SIM
  // The fault hits writing the temporary file named after the binary. The checks below require the
  // binary unchanged and the temporary file gone.
  sim::InjectFault({"write", JoinPath(dir_, L"KolvC.dll") + L".vellmora.tmp", 1,
                    platform::kErrorDiskFull});
#endif
  EXPECT_FALSE(IsolateEngineComIdentity(engine_, dir_, 0, 1));
  EXPECT_EQ(engine_.TakeSnapshot().log_lines.back(),
            "The staged Engine COM component could not be personalized: " + PathOf(L"KolvC.dll") +
                ".");
  EXPECT_EQ(ReadFile(L"KolvC.dll"), before);
  EXPECT_FALSE(Exists(L"KolvC.dll.vellmora.tmp"));
  // The server still has its shipped name, so the failure also stopped the rename.
  EXPECT_TRUE(Exists(L"KolvSVC.exe"));
}

// A link at a binary's name is not the binary: the elevated patch never writes through it.
TEST_F(EngineComIsolationTest, ALinkInPlaceOfABinaryIsNotFollowed) {
  WriteComEngine(dir_, ComEngineContents());
  const platform::Path outside = machine_.In(L"outside.dll");
  const platform::Path link = JoinPath(dir_, L"KolvTypeLib.dll");
  // The outside file has the same bytes as the real component, so only the link, not its content,
  // can cause the refusal.
  const std::string target = ReadFile(L"KolvTypeLib.dll");
  ASSERT_TRUE(WriteTestFile(outside, target));
  ASSERT_EQ(platform::DeleteFileW(link), platform::kErrorSuccess);
  // Creating a symbolic link can fail for lack of a privilege; the test is skipped then rather
  // than failed.
  if (platform::CreateSymbolicLinkW(link, outside, false) != platform::kErrorSuccess) {
    GTEST_SKIP() << "no symbolic link can be created here";
  }
  EXPECT_FALSE(IsolateEngineComIdentity(engine_, dir_, 0, 1));
  EXPECT_EQ(engine_.TakeSnapshot().log_lines.back(),
            "The staged Engine is missing a COM component: " + PathOf(L"KolvTypeLib.dll") + ".");
  std::string after;
  ASSERT_TRUE(ReadTestFile(outside, &after));
  // The file behind the link keeps its bytes.
  EXPECT_EQ(after, target);
}

TEST_F(EngineComIsolationTest, AProxyInNeitherOrderIsNotWritten) {
  auto contents = ComEngineContents();
  WriteComEngine(dir_, contents);
  // Swap two adjacent rows' IIDs in the shipped proxy by swapping their stub vtable pointers.
  const std::string proxy = WithTwoProxyRowsSwapped(ReadFile(L"KolvProxyStub.dll"));
  ASSERT_FALSE(proxy.empty());
  ASSERT_TRUE(WriteTestFile(JoinPath(dir_, L"KolvProxyStub.dll"), proxy));

  EXPECT_FALSE(IsolateEngineComIdentity(engine_, dir_, 0, 1));
  EXPECT_NE(LogText().find("The staged Engine COM component could not be personalized: " +
                           PathOf(L"KolvProxyStub.dll") + "."),
            std::string::npos);
  EXPECT_NE(DiagnosticLog().find("COM proxy IID lookup repair failed: The COM proxy interface "
                                 "order is neither the supported original nor the repaired "
                                 "private order."),
            std::string::npos);
  // The rejected proxy stays exactly as written, and the server keeps its shipped name.
  EXPECT_EQ(ReadFile(L"KolvProxyStub.dll"), proxy);
  EXPECT_TRUE(Exists(L"KolvSVC.exe"));
}

TEST_F(EngineComIsolationTest, HostileHeadersFailTheFileWithoutTouchingIt) {
  forge::PeImageOptions options;
  // Gives the image an identity and a tag, so a valid image has something to patch.
  options.read_only_data = BinaryGuidBytes("0582363E-7A11-46B1-9A3C-DF675EA24589") + "_kta5";
  const std::string good = forge::MakePeImage(options);
  // The PE header offset read from byte 60; the changes below address fields relative to it.
  const std::size_t pe = static_cast<std::size_t>(ReadLe(good, 60, 4));
  struct Case {
    const char* name;
    std::function<void(std::string*)> change;
    bool pe_image;
    bool succeeded;
  };
  // Writes v as four little-endian bytes starting at at.
  auto set32 = [](std::string* s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
  };
  // Offsets used below: the section count is at pe+6 and the optional-header size at pe+20. The
  // section table starts at pe+24+240, with 40 bytes per entry and the raw-data pointer 20 bytes
  // in, so the last case hits the second section. Bytes F0 FF at pe+20 give an optional header of
  // 65520 bytes, putting the table beyond the file. Inputs without a usable signature offset are
  // not PE images and succeed untouched.
  const Case cases[] = {
      {"plain text", [](std::string* s) { *s = "just text"; }, false, true},
      {"MZ and nothing else", [](std::string* s) { s->resize(40); }, false, true},
      {"signature offset past the end", [&](std::string* s) { set32(s, 60, 0xFFFFFFF0u); }, false,
       true},
      {"cut inside the optional header", [pe](std::string* s) { s->resize(pe + 91); }, true, false},
      {"97 sections", [pe](std::string* s) { (*s)[pe + 6] = 97; }, true, false},
      {"section table past the end", [pe](std::string* s) { (*s)[pe + 20] = '\xF0'; (*s)[pe + 21] = '\xFF'; },
       true, false},
      // A section whose raw data lies beyond the file is skipped; one cut short is patched as far
      // as it goes.
      {"raw data past the end", [&, pe](std::string* s) { set32(s, pe + 24 + 240 + 40 + 20, 0xFFFFFFF0u); },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = good;
    c.change(&image);
    // Each case overwrites the same file, so no earlier case's bytes remain.
    const platform::Path path = machine_.In(L"hostile.dll");
    ASSERT_TRUE(WriteTestFile(path, image));
    const PersonalizationResult result = PersonalizeEngineBinary(path, nullptr);
    EXPECT_EQ(result.pe_image, c.pe_image);
    EXPECT_EQ(result.succeeded, c.succeeded);
    std::string after;
    ASSERT_TRUE(ReadTestFile(path, &after));
    // A failed file and one with nothing replaced must both stay byte for byte as written.
    if (!c.succeeded || result.replacements == 0) {
      EXPECT_EQ(after, image);
    }
  }
  // A file that does not exist fails, unlike a readable non-image, which succeeds.
  const PersonalizationResult missing = PersonalizeEngineBinary(machine_.In(L"absent.dll"), nullptr);
  EXPECT_FALSE(missing.succeeded);
}

}  // namespace
}  // namespace vellmora::testing
