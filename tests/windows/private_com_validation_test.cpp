/*
 * Tests the byte searches and binary checks that confirm a COM binary carries its private
 * identity. BytesContainToken finds a name only where no letter, digit, underscore or dot touches
 * it, matching case exactly, in 8-bit or UTF-16 form as asked. BytesContainIgnoreCase finds a name
 * in either form regardless of case. ValidatePrivateGuidInBinary reads a generated PE image and
 * gives each kind of damage its own message, and ValidatePrivateComIdentity refuses an engine
 * whose server still carries its shared name.
 */
#include "windows/private_com_validation.h"

#include <functional>

#include "base/path_helpers.h"
#include "base/text.h"
#include "forge/pe_image.h"
#include "base/pe64_view.h"
#include "windows/com_engine_fixture.h"
#include "windows/windows_test.h"

namespace vellmora::testing {
namespace {

TEST(PrivateComTextTest, TokensAndCaseInsensitiveTexts) {
  const std::string z(1, '\0');
  struct Case {
    std::string bytes;
    const char* text;
    bool utf16;
    bool token;
  };
  const Case tokens[] = {
      {"KolvSVC", "KolvSVC", false, true},
      {z + "KolvSVC" + z, "KolvSVC", false, true},
      {"run-KolvSVC now", "KolvSVC", false, true},
      {"KolvSVC.exe", "KolvSVC", false, false},
      {"xKolvSVC", "KolvSVC", false, false},
      {"KolvSVC_2", "KolvSVC", false, false},
      {"3KolvSVC", "KolvSVC", false, false},
      {"kolvsvc", "KolvSVC", false, false},
      {Utf16Text("KolvSVC") + z + z, "KolvSVC", true, true},
      {Utf16Text("aKolvSVC"), "KolvSVC", true, false},
      {Utf16Text("KolvSVC.exe"), "KolvSVC", true, false},
      {Utf16Text("KolvSVC"), "KolvSVC", false, false},
      // A UTF-16 unit with a high byte is no letter, so it delimits.
      {std::string("\x41\x30", 2) + Utf16Text("KolvSVC"), "KolvSVC", true, true},
  };
  for (const Case& c : tokens) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(BytesContainToken(c.bytes, c.text, c.utf16), c.token);
  }
  EXPECT_TRUE(BytesContainIgnoreCase("x:\\vlmserv.EXE", "VLMServ.exe"));
  EXPECT_TRUE(BytesContainIgnoreCase(Utf16Text("C:\\VLMSERV.exe"), "VLMServ.exe"));
  // This 22-byte run puts a byte of 1 after every letter, so it is in neither form and nothing is
  // found.
  EXPECT_FALSE(BytesContainIgnoreCase(std::string("V\1L\1M\1S\1e\1r\1v\1.\1e\1x\1e\1", 22),
                                      "VLMServ.exe"));
  EXPECT_FALSE(BytesContainIgnoreCase("VLMServ.ex", "VLMServ.exe"));
}

class PrivateGuidInBinaryTest : public WindowsTest {};

TEST_F(PrivateGuidInBinaryTest, NamesWhatIsWrongWithTheBinary) {
  const char* client = "F1C2EA8F-9FCD-43C1-A8DB-94F57A3BAE9A";
  forge::PeImageOptions options;
  options.dll = true;
  options.read_only_data = BinaryGuidBytes("D23370EB-3AE6-4B86-A99A-561C6BEFC5C9");
  const std::string good = forge::MakePeImage(options);
  // The 4-byte little-endian value at offset 60 of a PE file gives the offset of its PE signature.
  // The cases below damage the header relative to it.
  const std::size_t pe = static_cast<std::size_t>(ReadLe(good, 60, 4));
  const platform::Path path = machine_.In(L"KolvC.dll");
  const std::string shown = ToUtf8(path);
  struct Case {
    const char* name;
    std::function<void(std::string*)> change;
    const char* original;
    std::string error;
  };
  // With the client GUID as original, the unmodified image passes, so the GUID in its read-only
  // data is the one expected for it. Offset 6 from the signature is the low byte of the section
  // count, so writing zero there leaves no section table.
  const Case cases[] = {
      {"private GUID present", [](std::string*) {}, client, ""},
      {"63 bytes", [](std::string* s) { s->resize(63); }, client,
       "Missing or invalid private COM binary: " + shown},
      {"no signature", [pe](std::string* s) { (*s)[pe] = 'X'; }, client,
       "Invalid PE header in private COM binary: " + shown},
      {"no sections", [pe](std::string* s) { (*s)[pe + 6] = 0; }, client,
       "Invalid section table in private COM binary: " + shown},
      {"malformed original", [](std::string*) {}, "F1C2EA8F", "The requested COM GUID is not valid."},
      {"section outside the file",
       [pe](std::string* s) {
         // pe + 24 skips the signature and file header, 240 the PE32+ optional header and 40 the
         // first section header. The final 20 reaches the second header's raw-data offset, and
         // setting its top byte to 0x7F puts that section's data far past the end of the file.
         const std::size_t raw = pe + 24 + 240 + 40 + 20;
         (*s)[raw + 3] = '\x7F';
       },
       client, "An invalid PE section prevents private COM validation: " + shown},
      {"an original left",
       [](std::string* s) {
         const std::string original = BinaryGuidBytes("F2DB3C6E-125C-4103-97F9-E4BC42A449F4");
         const std::size_t at = s->find(BinaryGuidBytes("D23370EB-3AE6-4B86-A99A-561C6BEFC5C9"));
         // The 16 bytes right after the private GUID are replaced by an original shared GUID,
         // which the check must still find in the patched section.
         s->replace(at + 16, 16, original);
       },
       client, ""},
      {"private GUID of another identity", [](std::string*) {},
       "F2DB3C6E-125C-4103-97F9-E4BC42A449F4",
       "The expected private COM GUID is missing from " + shown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = good;
    c.change(&image);
    ASSERT_TRUE(WriteTestFile(path, image));
    std::string error;
    const bool valid = ValidatePrivateGuidInBinary(path, c.original, &error);
    // That case's message carries an offset, so only its start and its file part are compared.
    if (std::string(c.name) == "an original left") {
      EXPECT_FALSE(valid);
      EXPECT_EQ(error.rfind("An original shared COM GUID remains in the patched PE section at offset ", 0), 0u)
          << error;
      EXPECT_NE(error.find(". File: " + shown), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(valid, c.error.empty());
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  // A file that does not exist gets the same message as one too short to be a PE image.
  EXPECT_FALSE(ValidatePrivateGuidInBinary(machine_.In(L"absent.dll"), client, &error));
  EXPECT_EQ(error, "Missing or invalid private COM binary: " + ToUtf8(machine_.In(L"absent.dll")));
}

TEST_F(PrivateGuidInBinaryTest, AServerLeftUnderItsSharedNameIsNotPrivate) {
  const platform::Path dir = machine_.In(L"Engine");
  // An engine that has both the private and the shared server name counts as not renamed, and so
  // does an engine with no files at all.
  WriteComEngine(dir, {{L"VLMServ.exe", "x"}, {L"KolvSVC.exe", "x"}});
  std::string error;
  EXPECT_FALSE(ValidatePrivateComIdentity(dir, &error));
  EXPECT_EQ(error, "The Vellmora COM server was not privately renamed.");
  WriteComEngine(machine_.In(L"Empty"), {});
  EXPECT_FALSE(ValidatePrivateComIdentity(machine_.In(L"Empty"), &error));
  EXPECT_EQ(error, "The Vellmora COM server was not privately renamed.");
}

}  // namespace
}  // namespace vellmora::testing
