/*
 * Tests the COM identity finder and patcher against single forms, range bounds, buffer-edge
 * placement, multi-MiB sections and overlapping forms. Each case maps an original identity to its
 * private counterpart of the same length, so patching happens in place. Every patch runs on a copy
 * of the whole buffer through Patch. Rewritten output is also checked with
 * VerifyNoOriginalIdentity, and expected counts are compared per kind: binary GUIDs, 8-bit texts,
 * UTF-16 texts and names.
 */
#include "windows/com_identity_occurrences.h"

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "windows/com_identity_catalog.h"
#include "windows/guid_text.h"

namespace vellmora::testing {
namespace {

// Original server class GUID text and its private replacement. Every GUID case rewrites the first
// into the second.
const char kServerClass[] = "AE316C2B-C93A-4B56-93F9-696F59A5E91F";
const char kServerClassPrivate[] = "8DC0F64F-6C11-4311-92B8-AB864871824C";

std::string Wide(const std::string& text) {
  std::string out;
  for (char c : text) out += std::string{c, '\0'};
  return out;
}

// Pieces joined by appending (the cross compiler warns falsely about chains of operator+).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out.append(part);
  return out;
}

std::string Binary(const char* text) {
  BinaryGuid guid{};
  EXPECT_TRUE(ParseGuidEntry(text, &guid));
  return std::string(guid.begin(), guid.end());
}

// The unsigned char cast is needed because std::tolower is undefined for negative char values.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Keeps the bytes, counters and error together, so a refused patch can be checked for leaving its
// input unchanged.
struct Patched {
  bool ok = false;
  std::string bytes;
  ComReplacementCounters counters;
  std::string error;
};

// The copy lets each case compare the original against the patched bytes. The range always spans
// the whole buffer.
Patched Patch(const std::string& bytes) {
  Patched result;
  result.bytes = bytes;
  result.ok = PatchComIdentityInRange(&result.bytes, 0, result.bytes.size(), &result.counters,
                                      &result.error);
  return result;
}

TEST(ComIdentityOccurrencesTest, RewritesEachFormInPlace) {
  const std::string z("\0", 1);
  struct Case {
    const char* name;
    std::string input;
    std::string output;
    std::size_t binary, text, utf16_text, names;
  };
  const std::string server = kServerClass;
  const std::string server_private = kServerClassPrivate;
  // Replacements are equal in length (e.g. "KolvSVC" and "VLMServ" are both 7 bytes), so outputs
  // keep the input's size. A short name counts only when a zero stands before it inside the range
  // and a zero after it. "KolvSVCHost", a name at offset 0, and the "KolvSvc" spelling between
  // zeros all stay unchanged. That spelling is rewritten only in "KolvSvc.exe".
  const Case cases[] = {
      {"upper text in braces", Cat({"{", server, "}"}), Cat({"{", server_private, "}"}), 0, 1, 0,
       0},
      {"lower text", Cat({"x", Lower(server), "y"}), Cat({"x", Lower(server_private), "y"}), 0, 1,
       0, 0},
      {"UTF-16 text keeps its zero high bytes", Wide(Cat({"{", server, "}"})),
       Wide(Cat({"{", server_private, "}"})), 0, 0, 1, 0},
      {"binary", Cat({"ab", Binary(kServerClass), "cd"}),
       Cat({"ab", Binary(kServerClassPrivate), "cd"}), 1, 0, 0, 0},
      {"longest ProgID first", "VirtualBox.VirtualBoxClient.1",
       "VellmoraVM.VellmoraVMClient.1", 0, 0, 0, 1},
      {"UTF-16 ProgID", Wide("VirtualBox.Session"), Wide("VellmoraVM.Session"), 0, 0, 0, 1},
      {"server file name", "C:\\x\\KolvSVC.exe", "C:\\x\\VLMServ.exe", 0, 0, 0, 1},
      {"server file name, other spelling", Wide("KolvSvc.exe"), Wide("VLMServ.exe"), 0, 0, 0, 1},
      {"zero-terminated short name", Cat({z, "KolvSVC", z}), Cat({z, "VLMServ", z}), 0, 0, 0, 1},
      {"short name followed by letters", Cat({z, "KolvSVCHost", z}), Cat({z, "KolvSVCHost", z}), 0, 0, 0,
       0},
      {"short name at the range start", Cat({"KolvSVC", z}), Cat({"KolvSVC", z}), 0, 0, 0, 0},
      {"zero-delimited UTF-16 short name", Cat({z, z, Wide("KolvSVC"), z, z}),
       Cat({z, z, Wide("VLMServ"), z, z}), 0, 0, 0, 1},
      {"CLR user string", Cat({"\x0F", Wide("KolvSVC"), z}),
       Cat({"\x0F", Wide("VLMServ"), z}), 0, 0, 0, 1},
      {"CLR member name", Cat({z, "KolvSvc", z}), Cat({z, "KolvSvc", z}), 0, 0, 0, 0},
      {"unknown GUID", "00000000-0000-0000-C000-000000000046",
       "00000000-0000-0000-C000-000000000046", 0, 0, 0, 0},
      {"private GUID is not an original", kServerClassPrivate, kServerClassPrivate, 0, 0, 0, 0},
  };
  // Verifying every result, including the unchanged ones, proves that no original identity
  // survives any case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Patched patched = Patch(c.input);
    ASSERT_TRUE(patched.ok) << patched.error;
    EXPECT_EQ(patched.bytes, c.output);
    EXPECT_EQ(patched.counters.binary_guids, c.binary);
    EXPECT_EQ(patched.counters.guid_texts, c.text);
    EXPECT_EQ(patched.counters.utf16_guid_texts, c.utf16_text);
    EXPECT_EQ(patched.counters.names, c.names);
    std::string error;
    EXPECT_TRUE(VerifyNoOriginalIdentity(patched.bytes, 0, patched.bytes.size(), &error)) << error;
  }
}

// "KolvSVC.exe.." is 13 bytes, so the binary GUID sits at 13. Its 16 bytes and the "." put the
// 36-character text at 30, for 66 bytes in all.
TEST(ComIdentityOccurrencesTest, FindsOnlyInsideTheRangeInOffsetOrder) {
  const std::string bytes = Cat({"KolvSVC.exe..", Binary(kServerClass), ".", kServerClass});
  std::vector<ComIdentityOccurrence> found;
  std::string error;
  ASSERT_TRUE(FindComIdentityOccurrences(bytes, 0, bytes.size(), &found, &error)) << error;
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].offset, 0u);
  EXPECT_EQ(found[1].offset, 13u);
  EXPECT_EQ(found[2].offset, 30u);
  // A GUID cut by the range's end is not found, nor is the name before its start.
  ASSERT_TRUE(FindComIdentityOccurrences(bytes, 1, bytes.size() - 1, &found, &error));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, ComOccurrenceKind::kBinaryGuid);
  // Both a start past the end (5 > 4) and an end beyond the buffer (67) fail with the same
  // message.
  EXPECT_FALSE(FindComIdentityOccurrences(bytes, 5, 4, &found, &error));
  EXPECT_EQ(error, "Invalid PE section range for COM identity patching.");
  EXPECT_FALSE(FindComIdentityOccurrences(bytes, 0, bytes.size() + 1, &found, &error));
  EXPECT_EQ(error, "Invalid PE section range for COM identity patching.");
  // From offset 2, the first original left in the range is the binary GUID at 13.
  EXPECT_FALSE(VerifyNoOriginalIdentity(bytes, 2, bytes.size(), &error));
  EXPECT_EQ(error, "An original shared COM GUID remains in the patched PE section at offset 13.");
}

// A large image is scanned piece by piece: each form is found once, and rewritten, wherever it
// stands against the pieces' edges (here near several powers of two, each form cut at every
// point of its length by one of them).
TEST(ComIdentityOccurrencesTest, FindsEachFormWhereverItStandsInALargeImage) {
  const std::string z("\0", 1);
  const std::string server = kServerClass;
  const std::string server_private = kServerClassPrivate;
  const std::pair<std::string, std::string> forms[] = {
      {Binary(kServerClass), Binary(kServerClassPrivate)},
      {server, server_private},
      {Wide(server), Wide(server_private)},
      {"VirtualBox.VirtualBoxClient.1", "VellmoraVM.VellmoraVMClient.1"},
      {Wide("VirtualBox.Session"), Wide("VellmoraVM.Session")},
      {Cat({z, "KolvSVC", z}), Cat({z, "VLMServ", z})},
      {Cat({"\x0F", Wide("KolvSVC"), z}), Cat({"\x0F", Wide("VLMServ"), z})},
  };
  // The edges are 4096, 16384, 65536 and 131072. The buffer extends 4096 bytes past the last edge,
  // so a form placed there still fits.
  const std::size_t edges[] = {std::size_t{1} << 12, std::size_t{1} << 14, std::size_t{1} << 16,
                               std::size_t{1} << 17};
  for (const auto& [form, rewritten] : forms) {
    // before runs from 1 to the form's length. The form always starts before the edge, and each
    // value moves the split point inside it by one byte. With four edges, four finds are expected.
    for (std::size_t before = 1; before <= form.size(); ++before) {
      SCOPED_TRACE(::testing::PrintToString(form) + " from " + std::to_string(before) +
                   " bytes before an edge");
      std::string input((std::size_t{1} << 17) + 4096, '.');
      std::string output = input;
      for (const std::size_t edge : edges) {
        input.replace(edge - before, form.size(), form);
        output.replace(edge - before, rewritten.size(), rewritten);
      }
      const Patched patched = Patch(input);
      ASSERT_TRUE(patched.ok) << patched.error;
      EXPECT_EQ(patched.counters.Total(), std::size(edges));
      EXPECT_TRUE(patched.bytes == output);
    }
  }
  // A looked-for text of the scan set (a mapped path) likewise, once at each place.
  const std::string text = "C:\\Program Files\\Pellucador_kta5\\Engine\\with a long tail";
  // The scan set is built with an extra looked-for text, and its matches must come back at each
  // edge minus before, in order.
  const BytePatternSet scan_set = ComIdentityScanSet({text});
  for (std::size_t before = 1; before <= text.size(); ++before) {
    std::string input((std::size_t{1} << 17) + 4096, '.');
    for (const std::size_t edge : edges) input.replace(edge - before, text.size(), text);
    std::vector<ByteRange> spans;
    std::vector<BytePatternSet::Match> found;
    std::string error;
    ASSERT_TRUE(FindComIdentityCandidates(input, 0, input.size(), scan_set, 0, &spans, &error, 1,
                                          &found));
    ASSERT_EQ(found.size(), std::size(edges)) << before;
    for (std::size_t k = 0; k < found.size(); ++k) EXPECT_EQ(found[k].offset, edges[k] - before);
  }
}

// A section of many MiB, whose scan two cores share, gives every find once and in offset order;
// the forms stand near every 64 KiB from the section's start, before it, across it or after it.
TEST(ComIdentityOccurrencesTest, FindsTheSameInASectionOfManyMegabytes) {
  const std::string text = "C:\\Program Files\\Pellucador_kta5\\Engine\\with a long tail";
  const std::string binary = Binary(kServerClass);
  const BytePatternSet scan_set = ComIdentityScanSet({text});
  const std::size_t start = 101;
  // The section starts at offset 101 and spans 9 MiB plus 333 bytes, so the section start is not
  // aligned.
  std::string input(start + (9u << 20) + 333, '.');
  std::vector<std::size_t> text_offsets;
  std::vector<std::size_t> binary_offsets;
  for (std::size_t k = 1; start + (k + 1) * 65536 < input.size(); ++k) {
    // Each placement is shifted by 29 - k % 60 from a 64 KiB step: k=1 gives +28 and k=59 gives
    // -30. Forms therefore land before, across and after each step. Even k places the text, and
    // odd k places the binary GUID.
    const std::size_t at = start + k * 65536 + 29 - k % 60;
    if (k % 2 == 0) {
      input.replace(at, text.size(), text);
      text_offsets.push_back(at);
    } else {
      input.replace(at, binary.size(), binary);
      binary_offsets.push_back(at);
    }
  }
  std::vector<ByteRange> spans;
  std::vector<BytePatternSet::Match> texts;
  std::string error;
  ASSERT_TRUE(FindComIdentityCandidates(input, start, input.size(), scan_set, 0, &spans, &error, 1,
                                        &texts));
  std::vector<std::size_t> found_texts;
  for (const BytePatternSet::Match& match : texts) found_texts.push_back(match.offset);
  EXPECT_EQ(found_texts, text_offsets);
  std::vector<std::size_t> found_binaries;
  // Binary GUIDs come back as 16-byte spans rather than matches, in offset order.
  for (const ByteRange& span : spans) {
    EXPECT_EQ(span.end - span.begin, binary.size());
    found_binaries.push_back(span.begin);
  }
  EXPECT_EQ(found_binaries, binary_offsets);
}

TEST(ComIdentityOccurrencesTest, OverlappingFormsRefuseTheWholeRange) {
  // Two ProgIDs that share their middle "VirtualBox": either rewrite would be a guess.
  const std::string input = Cat({"x", kServerClass, "VirtualBox.VirtualBox.VirtualBox"});
  // The refusal covers the whole range: even the server class text in front of the clash is not
  // rewritten, and the counters stay at zero.
  const Patched patched = Patch(input);
  EXPECT_FALSE(patched.ok);
  EXPECT_EQ(patched.error,
            "Overlapping COM GUID representations in a PE section; refusing an ambiguous patch.");
  EXPECT_EQ(patched.bytes, input);
  EXPECT_EQ(patched.counters.Total(), 0u);
}

}  // namespace
}  // namespace vellmora::testing
