// The staged Engine after templates, path normalisation and COM identity isolation, pinned file by
// file: a digest of every byte the rewrite leaves, so that a faster rewrite has to produce the very
// same tree. The Engine is the forge's, with the COM binaries of the isolation tests in it and the
// texts of both rewrites placed side by side in the same files, in both encodings, including a
// value that the namespace mapping only completes through an earlier entry's output.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/path_helpers.h"
#include "base/text.h"
#include "engine/engine_com_isolation.h"
#include "engine/engine_templates.h"
#include "engine/engine_test.h"
#include "engine/path_mapping.h"
#include "engine/path_normalization.h"
#include "platform/files.h"
#include "windows/com_engine_fixture.h"

namespace vellmora::testing {
namespace {

// FNV-1a over the bytes: enough to tell any change of a regression, and the same everywhere.
std::uint64_t Digest(const std::string& bytes) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const char c : bytes) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001B3ull;
  }
  return hash;
}

// "<digest> <size> <root>\<relative path>" for every file under the root, sorted by path.
void DigestTree(const platform::Path& directory, const std::string& prefix,
                std::vector<std::string>* lines) {
  std::vector<platform::DirectoryEntry> entries;
  ASSERT_EQ(platform::ListDirectory(directory, &entries), platform::kErrorSuccess)
      << ToUtf8(directory);
  for (const platform::DirectoryEntry& entry : entries) {
    const platform::Path path = JoinPath(directory, entry.name);
    const std::string name = prefix + "\\" + ToUtf8(entry.name);
    if ((entry.status.attributes & platform::kAttributeDirectory) != 0) {
      DigestTree(path, name, lines);
      continue;
    }
    std::string bytes;
    ASSERT_TRUE(ReadTestFile(path, &bytes)) << name;
    char line[64];
    std::snprintf(line, sizeof line, "%016" PRIx64 " %zu ", Digest(bytes), bytes.size());
    lines->push_back(line + name);
  }
}

// Mapping texts that a PE image may hold (each keeps its byte length), in both encodings.
std::string MappedPeTexts() {
  const std::string z(1, '\0');
  return "DO-Rarari_kta5" + z + "_vlm5_kta5" + z + "KolvRT.dll" + z + "pellucador.conf" + z +
         Utf16("QorMetaData.json") + z + z + Utf16("DO-Rarari_kta5\\_vlm5") + z + z;
}

// Produced by the rewrite before it scanned each file once; regenerate only for an intended change
// (the test prints the whole table when it differs).
const char* const kExpected[] = {
    "9a1229eeaefe6f08 131 LA\\cache\\mixed.ini",
    "b00d17cc413ca727 256 LA\\cache\\qmlcache\\08523e4e67271599f5bb2e57c07b4108dc314c3d.qmlc",
    "0f9397cd7f18b93b 256 LA\\cache\\qmlcache\\3d9f0c1a7b5e48c2a6f1e0b94d7c3a58e2b16f04.qmlc",
    "e034ad41fb8a5d58 256 LA\\cache\\qmlcache\\755080695C2EB9FE522A948F55FB7FB092A25767.qmlc",
    "36546c4ad11dd29a 383 PD\\Engine\\Manager\\KolvGlobal.xml",
    "36546c4ad11dd29a 383 PD\\Engine\\Manager\\KolvGlobal.xml-prev",
    "0191a3386ae4bd46 363 PD\\Engine\\Manager\\KolvGlobal.xml.template",
    "49f3f7ea405bdadd 93 PD\\Engine\\Manager\\extra.xml",
    "92c1c0603f6168b0 33 PD\\Engine\\UserData\\QorMetaData.template.json",
    "92c1c0603f6168b0 33 PD\\Engine\\UserData\\VlmMetaData.json",
    "b6df0f0041da52e3 139 PD\\Engine\\paths.json",
    "ca25822ae5f2d078 218 PD\\Engine\\wide.txt",
    "dfd4fdae692c4799 292 PD\\VellmoraOX.conf",
    "a8259f39babb6056 299 PD\\pellucador.conf.template",
    "f2693b3af6710eea 2560 PF\\KolvC.dll",
    "2b0027d8dae118d5 25088 PF\\KolvProxyStub.dll",
    "bb9e2ed1763040f3 2560 PF\\KolvTypeLib.dll",
    "a4b84aafd3a7fd2e 2560 PF\\KolvVMM.dll",
    "68df69fc60d62e80 2560 PF\\KolvVMMgr.exe",
    "a7f0ad91ca35a982 1150 PF\\ProductLogo.ico",
    "3f2029ff74aea148 2560 PF\\RV-Apn.dll",
    "5367a7455c13585e 2560 PF\\RV-Bridge-Native.dll",
    "daaa41c086752e82 2560 PF\\RV-Common.dll",
    "f39e314c453850a0 2560 PF\\RV-MultiInstanceManager.exe",
    "04d52282fa3ac37f 2560 PF\\RV-WerHandler2.dll",
    "09f15de99d09f5f4 2560 PF\\VBoxCAPI.dll",
    "808efe3fd34d88d7 2560 PF\\VLCore.dll",
    "8dfbedaa924f590a 2560 PF\\VLMServ.exe",
    "45e172b712751ce8 2560 PF\\Vellmora.exe",
    "669218f1082ae421 2048 PF\\libOpenglRender.dll",
    "f4cc655001b05146 241829 PF\\resources\\player-assets.rcc",
    "69f4875d2af29602 7 PF\\tag.txt",
};

class EngineRewriteDigestTest : public EngineTest {};

TEST_F(EngineRewriteDigestTest, TheRewrittenEngineIsByteForByteThePinnedOne) {
  // Fixed texts: the digests must not depend on where the test machine lives. The "&" goes
  // escaped into XML, and the profile's "_" lets "__OSTREVIN_USERPROFILE__vlm5" become a tag
  // that the later "_vlm5" entry rewrites.
  engine_.paths.install_base = L"D:\\Apps & Tools";
  engine_.paths.data_base = L"D:\\Apps & Tools\\ProgramData";
  engine_.paths.user_profile = L"C:\\Users\\ana_";

  std::map<std::wstring, std::string> com = ComEngineContents();
  const std::string z(1, '\0');
  // The runtime library arrives under its legacy name and is isolated by normalisation.
  forge::PackageOptions options;
  options.payload_bytes = 256u << 10;
  options.pe_read_only_data["KolvRT.dll"] = com[L"VLCore.dll"] + MappedPeTexts();
  options.pe_read_only_data["KolvVMM.dll"] =
      "DO-Rarari_kta5|" + Utf16("KolvRT.dll") + "|_vlm5|" + Utf16("pellucador.conf");
  com.erase(L"VLCore.dll");
  com[L"Vellmora.exe"] = com[L"Vellmora.exe"].substr(0, 16) + z + "VirtualBox.VirtualBoxClient.1" + z +
                         "RV-Player_kta5" + z + std::string("2.22.1\0\0", 8);
  for (auto& [name, content] : com) {
    if (name != L"KolvProxyStub.dll") content += MappedPeTexts();
  }
  com[L"RV-WerHandler2.dll"] = "f2db3c6e-125c-4103-97f9-e4bc42a449f4" + z + MappedPeTexts();
  StageForgedEngine(options);
  WriteComEngine(pf_, com);

  Write(JoinPath(pd_, L"Engine\\paths.json"),
        "{\"a\": \"C:\\\\Program Files\\\\Pellucador_kta5\\\\x\", "
        "\"b\": \"C:\\\\ProgramData\\\\Pellucador_kta5\", "
        "\"u\": \"__OSTREVIN_USERPROFILE_ESCAPED__\\\\y\", \"t\": \"__OSTREVIN_USERPROFILE__vlm5\"}");
  Write(JoinPath(pd_, L"Engine\\Manager\\extra.xml"),
        "<e i=\"C:\\Program Files\\Pellucador_kta5\\Engine\" u=\"__OSTREVIN_USERPROFILE__\" "
        "f=\"E:\\Pellucador_kta5\" n=\"KolvRT.dll\"/>");
  Write(JoinPath(pd_, L"Engine\\wide.txt"),
        Utf16("C:\\Program Files\\Pellucador_kta5\\a __OSTREVIN_USERPROFILE__ DO-Rarari_kta5 "
              "_vlm5 QorMetaData.json Pellucador_kta5 KolvRT.dll"));
  Write(JoinPath(la_, L"cache\\mixed.ini"),
        "C:\\ProgramData\\Pellucador_kta5 " + Utf16("C:\\ProgramData\\Pellucador_kta5") +
            " _vlm5_vlm5 _vlm_vlm55");

  std::string error;
  ASSERT_TRUE(MaterializeEngineTemplates(pd_, &error, engine_)) << error;
  ASSERT_TRUE(NormalizeEnginePaths(engine_, pf_, pd_, la_)) << LogText();
  ASSERT_TRUE(IsolateEngineComIdentity(engine_, pf_, 0.0f, 1.0f)) << LogText();
  EXPECT_NE(LogText().find("[+] Isolated staged COM identity across 13 binaries (263 replacements)."),
            std::string::npos)
      << LogText();

  std::vector<std::string> lines;
  DigestTree(pf_, "PF", &lines);
  DigestTree(pd_, "PD", &lines);
  DigestTree(la_, "LA", &lines);
  std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return a.substr(a.find(' ', 17) + 1) < b.substr(b.find(' ', 17) + 1);
  });
  const std::vector<std::string> expected(std::begin(kExpected), std::end(kExpected));
  std::string table;
  for (const std::string& line : lines) table += "    \"" + EscapeBackslashes(line) + "\",\n";
  EXPECT_EQ(lines, expected) << "the rewritten tree:\n" << table;
}

}  // namespace
}  // namespace vellmora::testing
