/*
 * Runs NormalizeEnginePaths over staged install (pf_), data (pd_) and local app data (la_) roots
 * and compares the bytes left behind. Text files must match the mapping applied entry by entry. PE
 * images must keep their length and carry a valid checksum, and they must stay untouched when a
 * mapping would resize them or when their headers are malformed. Further cases cover reparse
 * points, a failed write, the isolation of the runtime library and host configuration, and the
 * retained files IsEndpointProtectedTarget recognises. Each fixture case calls StageMinimalRoots
 * first so that the run finds the renamed files it needs.
 */
#include "engine/path_normalization.h"

#include "engine/engine_templates.h"

#include "base/path_helpers.h"
#include "base/pe_checksum.h"
#include "base/text.h"
#include "engine/engine_test.h"
#include "engine/path_mapping.h"
#include "forge/pe_image.h"
#include "platform/files.h"

namespace vellmora::testing {
namespace {

// Legacy install and data paths; the normalization replaces them, in plain, doubled and UTF-16
// form, with this engine's install and data directories.
const std::string kLegacyInstall = "C:\\Program Files\\Pellucador_kta5";
const std::string kLegacyData = "C:\\ProgramData\\Pellucador_kta5";

// Doubles each backslash, as a JSON string stores it: "C:\X" becomes "C:\\X", and every other
// character is copied once.
std::string Doubled(const std::string& text) {
  std::string doubled;
  for (char c : text) {
    doubled += c;
    if (c == '\\') doubled += '\\';
  }
  return doubled;
}

// Wraps text in double quotes as a JSON string value; nothing inside is escaped.
std::string Quoted(const std::string& text) { return std::string(1, '"').append(text).append(1, '"'); }

// Builds the little-endian 32-bit value at `at` from its highest byte down: bytes 01 02 03 04 give
// 0x04030201. There is no bounds check, so at + 4 must lie within bytes.
std::uint32_t Le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// The stored checksum of a forged image and the one computed independently by the forge.
void ExpectValidChecksum(const std::string& image) {
  // The 32-bit value at offset 60 locates the PE signature. The checksum field is 88 bytes further
  // on, past the 4-byte signature, the 20-byte file header and 64 bytes of the optional header.
  const std::size_t field = Le32(image, 60) + 88;
  EXPECT_EQ(Le32(image, field), forge::PeChecksum(image, field));
}

class PathNormalizationTest : public EngineTest {
 protected:
  // The runtime library and the host configuration and metadata under their new names.
  void StageMinimalRoots() {
    // A missing KolvRT.dll fails the run, and a data root without a host configuration fails its
    // isolation, as later cases show; the content written here is not checked.
    Write(JoinPath(pf_, L"KolvRT.dll"), "runtime");
    Write(JoinPath(pd_, L"VellmoraOX.conf"), "klv.ready=\"1\"\r\n");
    Write(JoinPath(pd_, L"Engine\\UserData\\VlmMetaData.json"), "{}");
    // Creates the local app data root, which some cases fill with files to rewrite.
    MakeTestDirectories(la_);
  }
  // Every call runs the whole normalization over all three roots; a second call on a normalized
  // tree must succeed without writing.
  bool Normalize() { return NormalizeEnginePaths(engine_, pf_, pd_, la_); }
  // The PE image of the forged Engine file, with bytes of its own in a section.
  std::string Image(const std::string& name, const std::string& data) {
    // Always a DLL, with data placed in its read-only section, so that mapped texts sit inside a
    // valid PE layout.
    forge::PeImageOptions options;
    options.dll = true;
    options.file_name = name;
    options.read_only_data = data;
    return forge::MakePeImage(options);
  }
};

TEST_F(PathNormalizationTest, TextFilesAreRewrittenInMappingOrderAndProtectedNamesAreNot) {
  StageMinimalRoots();
  // I, D and U are this engine's install directory, data directory and profile in UTF-8, which are
  // the replacements the cases expect.
  const std::string I = Utf8InstallDir(engine_);
  const std::string D = Utf8DataDir(engine_);
  const std::string U = Utf8Profile(engine_);
  struct Case {
    const wchar_t* path;  // below the staged data root
    std::string content;
    std::string expected;
  };
  // The last six cases stay as written. They are the legacy host configuration and metadata, both
  // install manifests (matched in any letter case, as the upper-case path shows), and the .bin and
  // .md kinds. The .xml-prev and .kolv-old kinds and the renamed host files are rewritten.
  const Case cases[] = {
      // Entry 1 takes the whole legacy path before entry 7 sees its folder name.
      {L"a.conf", "dir=" + kLegacyInstall + "\\Engine\r\n", "dir=" + I + "\\Engine\r\n"},
      {L"b.txt", "E:\\Games\\Pellucador_kta5\\x", "E:\\Games\\Vellmora\\x"},
      {L"c.json", Quoted(Doubled(kLegacyData) + "\\\\Engine"), Quoted(Doubled(D) + "\\\\Engine")},
      {L"d.ini", "__OSTREVIN_USERPROFILE__|__OSTREVIN_USERPROFILE_ESCAPED__",
       U + "|" + Doubled(U)},
      {L"e.cfg", "DO-Rarari_kta5 _vlm5 pellucador.conf QorMetaData.json KolvRT.dll",
       "DO-Rarari_ovm5 _ovm5 VellmoraOX.conf VlmMetaData.json VLCore.dll"},
      // UTF-16 text has no profile tokens or doubled forms, but the namespace and file names.
      {L"f.txt", Utf16("__OSTREVIN_USERPROFILE__ " + kLegacyData + " _vlm5 pellucador.conf"),
       Utf16("__OSTREVIN_USERPROFILE__ " + D + " _ovm5 VellmoraOX.conf")},
      {L"Engine\\Manager\\KolvGlobal.xml-prev", "_vlm5", "_ovm5"},
      {L"Engine\\UserData\\VlmMetaData.json", "_vlm5", "_ovm5"},
      {L"VellmoraOX.conf", "_vlm5", "_ovm5"},
      {L"x.kolv-old", "_vlm5", "_ovm5"},
      {L"pellucador.conf", "_vlm5", "_vlm5"},
      {L"installed-engine-package-manifest.json", "_vlm5", "_vlm5"},
      {L"Engine\\Pie64\\INSTALLED-instance-package-manifest.json", "_vlm5", "_vlm5"},
      {L"Engine\\UserData\\QorMetaData.json", "_vlm5", "_vlm5"},
      {L"data.bin", "_vlm5", "_vlm5"},
      {L"notes.md", "_vlm5", "_vlm5"},
  };
  // All inputs are written before one run, so a single walk of the data root must handle every
  // case.
  for (const Case& c : cases) Write(JoinPath(pd_, c.path), c.content);
  // A file in the local app data root shows that this root is rewritten too, with its CRLF kept.
  Write(JoinPath(la_, L"cache\\tag.txt"), "_vlm5\r\n");
  ASSERT_TRUE(Normalize()) << LogText();
  for (const Case& c : cases) EXPECT_EQ(Read(JoinPath(pd_, c.path)), c.expected) << ToUtf8(c.path);
  EXPECT_EQ(Read(JoinPath(la_, L"cache\\tag.txt")), "_ovm5\r\n");
}

TEST_F(PathNormalizationTest, InsertedPathsAreXmlEscapedInXmlFilesOnly) {
  // A profile path holding '&', the XML special character whose escaping this case checks.
  engine_.paths.user_profile = machine_.In(L"C\\Users\\Ana&Bia");
  StageMinimalRoots();
  const std::string U = Utf8Profile(engine_);
  std::string escaped = U;
  // Only the first '&' is replaced; this profile holds just one.
  escaped.replace(escaped.find('&'), 1, "&amp;");
  Write(JoinPath(pd_, L"Engine\\Manager\\KolvGlobal.xml"),
        "<p v=\"__OSTREVIN_USERPROFILE__\"/>");
  // The .kolv file is UTF-16 and holds the legacy install path, which must become the install
  // directory, also in UTF-16.
  Write(JoinPath(pd_, L"Engine\\Pie64\\Pie64.kolv"), Utf16("<p v=\"") + Utf16(kLegacyInstall) +
                                                         Utf16("\"/>"));
  // The same token in a plain text file must receive the profile unescaped.
  Write(JoinPath(pd_, L"profile.txt"), "__OSTREVIN_USERPROFILE__");
  ASSERT_TRUE(Normalize()) << LogText();
  EXPECT_EQ(Read(JoinPath(pd_, L"Engine\\Manager\\KolvGlobal.xml")), "<p v=\"" + escaped + "\"/>");
  EXPECT_EQ(Read(JoinPath(pd_, L"profile.txt")), U);
  // An install directory without XML specials goes in unchanged.
  EXPECT_EQ(Read(JoinPath(pd_, L"Engine\\Pie64\\Pie64.kolv")),
            Utf16("<p v=\"" + Utf8InstallDir(engine_) + "\"/>"));
}

TEST_F(PathNormalizationTest, ForgedEngineIsNormalizedWithValidChecksumsAndASecondRunWritesNothing) {
  forge::PackageOptions options;
  // Mixes a narrow namespace, a UTF-16 runtime library name and a narrow tag, all mapped at equal
  // length.
  options.pe_read_only_data["KolvVMM.dll"] = "DO-Rarari_kta5|" + Utf16("KolvRT.dll") + "|_vlm5";
  // The runtime library holds its own narrow name and a UTF-16 tag; after the rename to VLCore.dll
  // only the tag changes.
  options.pe_read_only_data["KolvRT.dll"] = "KolvRT.dll|" + Utf16("_vlm5");
  StageForgedEngine(options);
  std::string error;
  ASSERT_TRUE(MaterializeEngineTemplates(pd_, &error, engine_)) << error;
  ASSERT_TRUE(Normalize()) << LogText();

  const std::string vmm = Read(JoinPath(pf_, L"KolvVMM.dll"));
  EXPECT_NE(vmm.find("DO-Rarari_ovm5|" + Utf16("VLCore.dll") + "|_ovm5"), std::string::npos);
  ExpectValidChecksum(vmm);
  // The runtime library moved to its new name and keeps its own name inside.
  EXPECT_FALSE(Exists(JoinPath(pf_, L"KolvRT.dll")));
  const std::string core = Read(JoinPath(pf_, L"VLCore.dll"));
  EXPECT_NE(core.find("KolvRT.dll|" + Utf16("_ovm5")), std::string::npos);
  ExpectValidChecksum(core);
  // Text files in the install root, such as tag.txt from the forged package, are rewritten like
  // those in the data root.
  EXPECT_EQ(Read(JoinPath(pf_, L"tag.txt")), "_ovm5\r\n");
  // The template keeps the legacy data path, so templates are not among the rewritten kinds.
  EXPECT_NE(Read(JoinPath(pd_, L"pellucador.conf.template")).find(kLegacyData), std::string::npos)
      << "a template is no text kind and keeps the original layout";
  // The host configuration built from the templates must name this engine's data directory and the
  // renamed metadata file, and it must contain no legacy folder name.
  const std::string host_config = Read(JoinPath(pd_, L"VellmoraOX.conf"));
  EXPECT_NE(host_config.find("klv.data_dir=" + Utf8DataDir(engine_) + "\r\n"), std::string::npos);
  EXPECT_NE(host_config.find("\\VlmMetaData.json"), std::string::npos);
  EXPECT_EQ(host_config.find("Pellucador"), std::string::npos) << host_config;

  // Nothing is left to change: were anything written again, the read-only files would refuse it.
  std::vector<platform::DirectoryEntry> files;
  // Marking every install-root entry read-only makes any rewrite fail, so a passing second run
  // shows that nothing was written.
  ASSERT_EQ(platform::ListDirectory(pf_, &files), platform::kErrorSuccess);
  for (const auto& file : files) {
    platform::SetFileAttributesW(JoinPath(pf_, file.name), platform::kAttributeReadOnly);
  }
  EXPECT_TRUE(Normalize()) << LogText();
  EXPECT_EQ(Read(JoinPath(pf_, L"KolvVMM.dll")), vmm);
  // Attributes go back to normal so that the files can be removed afterwards.
  for (const auto& file : files) {
    platform::SetFileAttributesW(JoinPath(pf_, file.name), platform::kAttributeNormal);
  }
}

// Large files whose mapped texts stand far apart, side by side, at both ends and where one only
// appears through an earlier entry's output: one scan and rewrites around what it found must give
// the bytes that every entry's pass over the whole file gives.
TEST_F(PathNormalizationTest, LargeFilesAreRewrittenAsPassesOverTheWholeFileWould) {
  // The profile's "_v" and the "lm5" after the token only make a tag once the token is replaced.
  engine_.paths.user_profile = machine_.In(L"C\\Users\\ana_v");
  StageMinimalRoots();
  const std::string z(1, '\0');
  // The pieces mix narrow, UTF-16 and doubled forms, mapped texts placed side by side, and a bare
  // "_vlm" after a zero byte. Whatever the whole-file passes make of each piece, the single scan
  // must produce the same result.
  const std::string pieces[] = {
      "_vlm5", kLegacyInstall + "\\Engine", Utf16(kLegacyData), "__OSTREVIN_USERPROFILE__lm5",
      "Pellucador_kta5_vlm5", Utf16("pellucador.conf") + "QorMetaData.json",
      Doubled(kLegacyInstall), "KolvRT.dllKolvRT.dll", Utf16("DO-Rarari_kta5") + z + "_vlm",
  };
  // Only texts whose mapping keeps their length go into the PE image, because a length change
  // would refuse the run.
  const std::string fixed_length[] = {"_vlm5", "DO-Rarari_kta5", Utf16("_vlm5"), "KolvRT.dll",
                                      Utf16("QorMetaData.json"), "pellucador.conf_vlm5"};
  // Gaps from next to nothing to far more than any text's reach.
  const std::size_t gaps[] = {0, 1, 7, 900, 1500, 3000, 40000, 2, 70000};
  // Puts the k-th gap of 'x' bytes before the k-th text, cycling through gaps, then appends 5000
  // 'y' bytes and the first text again so that one text ends the buffer. The nine pieces use each
  // gap once; the six fixed-length texts take the gaps 0 through 3000.
  auto spread = [&](const auto& texts) {
    std::string bytes;
    std::size_t k = 0;
    for (const std::string& text : texts) {
      bytes += std::string(gaps[k++ % std::size(gaps)], 'x') + text;
    }
    return bytes + std::string(5000, 'y') + texts[0];
  };
  const std::string text = spread(pieces);
  const std::string image = Image("KolvVMM.dll", spread(fixed_length));
  Write(JoinPath(pd_, L"large.txt"), text);
  Write(JoinPath(pf_, L"KolvVMM.dll"), image);
  ASSERT_TRUE(Normalize()) << LogText();

  // The reference result applies the entries of BuildPathMapping in order, each replacing every
  // occurrence over the whole buffer. An earlier entry's output can therefore create a match for a
  // later entry.
  const PathMapping mapping = BuildPathMapping(engine_.paths);
  auto whole_file_passes = [&](std::string bytes) {
    for (const PathMappingEntry& entry : mapping.entries) {
      ReplaceAllOccurrences(&bytes, entry.from, entry.to);
    }
    return bytes;
  };
  EXPECT_EQ(Read(JoinPath(pd_, L"large.txt")), whole_file_passes(text));
  std::string expected_image = whole_file_passes(image);
  // The image must really change, or equal bytes would prove nothing.
  ASSERT_NE(expected_image, image);
  // The expected image gets the checksum the normalization must also leave in the file.
  ASSERT_EQ(UpdatePeChecksum(&expected_image), PeChecksumUpdate::kUpdated);
  EXPECT_EQ(Read(JoinPath(pf_, L"KolvVMM.dll")), expected_image);
}

TEST_F(PathNormalizationTest, APeTextThatWouldChangeItsLengthRefusesTheRunAndKeepsTheFile) {
  // Each text maps to a different length: "Pellucador_kta5" (15 bytes) becomes "Vellmora" (8), and
  // the legacy paths and the profile token become this machine's paths.
  const std::string cases[] = {"Pellucador_kta5", Utf16("Pellucador_kta5"), kLegacyInstall,
                               Utf16(kLegacyData), "__OSTREVIN_USERPROFILE__"};
  for (const std::string& text : cases) {
    StageMinimalRoots();
    const platform::Path path = JoinPath(pf_, L"KolvC.dll");
    // Whatever else the mapping changed in memory, the file stays as it was.
    const std::string image = Image("KolvC.dll", "_vlm5|" + text);
    Write(path, image);
    // Clearing the log before each run makes LogText hold only this run's lines.
    engine_.view.log_lines.clear();
    EXPECT_FALSE(Normalize());
    EXPECT_EQ(LogText(), "Refusing to resize an embedded PE path in " + ToUtf8(path) +
                             ". The Engine package needs a fixed-size path mapping.\n");
    EXPECT_EQ(Read(path), image);
    // Removes the staged tree so the next case stages its roots again from nothing.
    RemoveTestTree(machine_.In(L"stage"));
  }
}

TEST_F(PathNormalizationTest, LengthChangesAreDecidedByTheBytesOfThisInstallation) {
  // A profile folder as long as its token: the entry keeps the length here.
  engine_.paths.user_profile = L"C:\\Users\\abcdefghijklmno";
  // The token and "C:\Users\abcdefghijklmno" are both 24 bytes, so this installation's entry keeps
  // the image length and the patch goes through, where the previous test refused the same token.
  ASSERT_EQ(engine_.paths.user_profile.size(), std::string("__OSTREVIN_USERPROFILE__").size());
  StageMinimalRoots();
  const platform::Path path = JoinPath(pf_, L"KolvC.dll");
  Write(path, Image("KolvC.dll", "__OSTREVIN_USERPROFILE__"));
  ASSERT_TRUE(Normalize()) << LogText();
  const std::string patched = Read(path);
  EXPECT_NE(patched.find("C:\\Users\\abcdefghijklmno"), std::string::npos);
  ExpectValidChecksum(patched);
}

TEST_F(PathNormalizationTest, HostilePeHeadersEndInTheirLineAndLeaveTheFile) {
  // Seven bytes, too short to hold the header offset at 60, so the file counts as truncated.
  std::string short_image = "MZ_vlm5";
  std::string huge_offset(128, '\0');
  huge_offset.replace(0, 2, "MZ");
  // A header offset of 0xFFFFFFF0 in a 128-byte file points far past its end.
  huge_offset.replace(60, 4, "\xF0\xFF\xFF\xFF");
  // A mappable tag sits in each of these images, so the refusal is not for lack of anything to
  // rewrite.
  huge_offset.replace(100, 5, "_vlm5");
  std::string no_signature = huge_offset;
  // Offset 64 lies inside the file, but the bytes there are zeros rather than the PE signature.
  no_signature.replace(60, 4, std::string("\x40\0\0\0", 4));
  std::string no_checksum_field = no_signature;  // "PE\0\0" at 64, but the file ends before 156
  // With the signature at 64, the checksum field would take bytes 152 to 156, past the 128-byte
  // end: the header passes, but the checksum cannot be calculated.
  no_checksum_field.replace(64, 4, std::string("PE\0\0", 4));
  struct Case {
    std::string image;
    std::string line;
  };
  const Case cases[] = {
      {short_image, "A portable executable is truncated: "},
      {huge_offset, "A portable executable has an invalid PE header: "},
      {no_signature, "A portable executable has an invalid PE header: "},
      {no_checksum_field, "Could not calculate the PE checksum for "},
  };
  for (const Case& c : cases) {
    StageMinimalRoots();
    // The .bin name does not keep the file out: it is handled as a PE by its content, as the
    // expected log lines show.
    const platform::Path path = JoinPath(pf_, L"hostile.bin");
    Write(path, c.image);
    engine_.view.log_lines.clear();
    EXPECT_FALSE(Normalize());
    // Each failure logs exactly one line that names the file, and the file keeps every byte.
    EXPECT_EQ(LogText(), c.line + ToUtf8(path) + ".\n");
    EXPECT_EQ(Read(path), c.image);
    RemoveTestTree(machine_.In(L"stage"));
  }
}

TEST_F(PathNormalizationTest, AReparsePointInAStagedRootFailsTheRunWithItsPath) {
  StageMinimalRoots();
  const platform::Path outside = machine_.In(L"outside");
  // The outside folder holds a mappable file that can be reached only through the junction.
  Write(JoinPath(outside, L"victim.conf"), "_vlm5");
  const platform::Path link = JoinPath(pd_, L"Shared");
  if (!MakeJunction(link, outside)) {
    GTEST_SKIP() << "no junction can be created here";
  }
  EXPECT_FALSE(Normalize());
  EXPECT_EQ(LogText(), "Refusing to normalize Vellmora paths through a reparse point: " +
                           ToUtf8(link) + ".\n");
  // The refusal comes before anything behind the junction is rewritten.
  EXPECT_EQ(Read(JoinPath(outside, L"victim.conf")), "_vlm5");
  // Removing the junction as a directory deletes the link itself; the outside folder stays.
  platform::RemoveDirectoryW(link);
}

TEST_F(PathNormalizationTest, AFailedWriteLeavesTheWholeOldFileAndNoTemporaryFile) {
  REQUIRE_SIMULATED_MACHINE();
  StageMinimalRoots();
  const platform::Path path = JoinPath(pd_, L"VellmoraOX.conf");
  Write(path, "klv.namespace=_vlm5\r\n");
#if VELLMORA_PLATFORM_SIM
  // On the simulated machine, the write to the temporary file beside the configuration fails with
  // a full disk.
  sim::InjectFault({"write", path + L".vellmora.tmp", 1, platform::kErrorDiskFull});
#endif
  EXPECT_FALSE(Normalize());
  EXPECT_EQ(LogText(),
            "Could not write a file while normalizing Vellmora paths: " + ToUtf8(path) + ".\n");
  EXPECT_EQ(Read(path), "klv.namespace=_vlm5\r\n");
  // Rewrites go through path + ".vellmora.tmp"; after the failure neither a partial configuration
  // nor that file remains.
  EXPECT_FALSE(Exists(path + L".vellmora.tmp"));
}

TEST_F(PathNormalizationTest, TheRuntimeLibraryIsIsolatedOnceAndRequired) {
  StageMinimalRoots();
  // With neither KolvRT.dll nor VLCore.dll present, the run fails with its own line.
  platform::DeleteFileW(JoinPath(pf_, L"KolvRT.dll"));
  EXPECT_FALSE(Normalize());
  EXPECT_EQ(LogText(), "The Vellmora runtime library is missing from the staged Engine.\n");

  // An isolated library already there: the legacy one is neither copied nor deleted, nor rewritten.
  Write(JoinPath(pf_, L"KolvRT.dll"), "legacy _vlm5");
  Write(JoinPath(pf_, L"VLCore.dll"), "isolated");
  engine_.view.log_lines.clear();
  ASSERT_TRUE(Normalize()) << LogText();
  // The legacy library keeps "_vlm5" although the same text is rewritten elsewhere; once
  // VLCore.dll exists, the run leaves both libraries alone.
  EXPECT_EQ(Read(JoinPath(pf_, L"KolvRT.dll")), "legacy _vlm5");
  EXPECT_EQ(Read(JoinPath(pf_, L"VLCore.dll")), "isolated");
}

TEST_F(PathNormalizationTest, AnOlderLayoutGetsItsHostConfigurationAndMetadataCopied) {
  Write(JoinPath(pf_, L"KolvRT.dll"), "runtime");
  // A data root with neither host configuration name fails the run at isolation.
  MakeTestDirectories(pd_);
  EXPECT_FALSE(Normalize());
  // rfind at position 0 checks only that the log begins with this line; the cause after it is not
  // checked.
  EXPECT_EQ(LogText().rfind("Could not isolate the Vellmora host configuration: ", 0), 0u)
      << LogText();

  const platform::Path legacy_metadata = JoinPath(pd_, L"Engine\\UserData\\QorMetaData.json");
  // The legacy configuration and metadata are copied to their new names and only the copies are
  // rewritten; the legacy files keep their bytes.
  Write(JoinPath(pd_, L"pellucador.conf"), "klv.ns=_vlm5\r\n");
  Write(legacy_metadata, "\"_vlm5\"");
  ASSERT_TRUE(Normalize()) << LogText();
  EXPECT_EQ(Read(JoinPath(pd_, L"VellmoraOX.conf")), "klv.ns=_ovm5\r\n");
  EXPECT_EQ(Read(JoinPath(pd_, L"Engine\\UserData\\VlmMetaData.json")), "\"_ovm5\"");
  EXPECT_EQ(Read(JoinPath(pd_, L"pellucador.conf")), "klv.ns=_vlm5\r\n");
  EXPECT_EQ(Read(legacy_metadata), "\"_vlm5\"");
}

TEST(EndpointProtectedTarget, RecognisesTheRetainedFilesRelativeToTheRoot) {
  struct Case {
    bool enabled;
    const wchar_t* root;
    const wchar_t* target;
    bool expected;
  };
  const Case cases[] = {
      {true, L"D:\\ProgramData\\Vellmora", L"D:\\ProgramData\\Vellmora\\pellucador.conf", true},
      {true, L"D:\\ProgramData\\Vellmora\\", L"D:\\ProgramData\\Vellmora\\PELLUCADOR.CONF", true},
      {true, L"D:\\ProgramData\\Vellmora", L"D:/ProgramData/Vellmora/Engine/UserData/QorMetaData.json",
       true},
      {true, L"\\\\?\\D:\\Data", L"\\\\?\\D:\\Data\\Engine\\Pie64\\installed-instance-package-manifest.json",
       true},
      {true, L"D:\\Data", L"D:\\Data\\installed-engine-package-manifest.json", true},
      {false, L"D:\\Data", L"D:\\Data\\pellucador.conf", false},
      {true, L"D:\\Data", L"D:\\Data\\Engine\\pellucador.conf", false},
      {true, L"D:\\Data", L"D:\\Data2\\pellucador.conf", false},
      {true, L"D:\\Data", L"D:\\Data\\VellmoraOX.conf", false},
      {true, L"D:\\Data", L"D:\\Data", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsEndpointProtectedTarget(c.enabled, c.root, c.target), c.expected)
        << ToUtf8(c.root) << " " << ToUtf8(c.target);
  }
}

}  // namespace
}  // namespace vellmora::testing
