/*
 * Tests the disk image checks on real files under a forged machine's Pie64 instance folder. Each
 * check is fed valid and broken inputs: reading a VHD footer's UUID, making Root.vhd writable,
 * aligning the root disk UUID in VM definition files, and checking a definition's disk entries.
 * The tests end with whole forged instance packages and the MAC address generator. Most tests
 * rewrite the same Root.vhd and definition paths case by case, so each case's state replaces the
 * previous one.
 */
#include "instance/disk_image_checks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <set>

#include "base/path_helpers.h"
#include "base/text.h"
#include "engine/engine_test.h"
#include "engine/path_mapping.h"
#include "forge/disk_images.h"
#include "forge/forge.h"
#include "platform/files.h"
#include "support/fixture_path.h"
#include "forge/small_files.h"

namespace vellmora::testing {
namespace {

// Bytes counting up from 0x00 to 0xFF. kCountingText below is their registry text: the first three
// groups are byte-reversed (00 11 22 33 becomes 33221100, 44 55 becomes 5544, 66 77 becomes 7766)
// and the last two keep their order.
constexpr forge::DiskUuid kCounting = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// A second disk UUID, different from kCounting in every byte, used wherever a definition must name
// some other disk.
constexpr forge::DiskUuid kOther = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,
                                    0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0x01};
// Passed to the forged definition as the UUID of its boot disk, so that it never matches the root
// disk.
constexpr forge::DiskUuid kBoot = {0x2F, 0x8C, 0x41, 0x7E, 0x05, 0xB9, 0x4D, 0x63,
                                   0xA1, 0x3E, 0x9B, 0x54, 0xC8, 0x0D, 0x72, 0xE6};
constexpr char kCountingText[] = "{33221100-5544-7766-8899-AABBCCDDEEFF}";

// True only when all 16 bytes are zero; the package test uses it to run the update checks only for
// cases that give the definitions a UUID.
bool IsZeroUuid(const forge::DiskUuid& uuid) {
  for (std::uint8_t byte : uuid) {
    if (byte != 0) return false;
  }
  return true;
}

// A small fixed disk: some sectors of data and the footer.
std::string Disk(const std::string& footer) { return std::string(4096, '\x5A') + footer; }

// Root.vhd lives inside the Pie64 folder of the fixture's machine, the place the checks under test
// look for it.
class DiskImageChecksTest : public EngineTest {
 protected:
  platform::Path Instance() { return machine_.In(L"Pie64"); }
  platform::Path RootVhd() { return JoinPath(Instance(), L"Root.vhd"); }
};

TEST_F(DiskImageChecksTest, TheFooterGivesItsUuidOrSaysWhatIsWrong) {
  // Flipping one bit at offset 500, inside the 512-byte footer but outside its cookie and UUID,
  // must show up as a checksum error, so the checksum has to cover that byte too.
  std::string flipped_reserved = forge::VhdFooter(4096, kCounting);
  flipped_reserved[500] ^= 0x01;
  struct Case {
    const char* name;
    std::string content;
    bool ok;
    std::string expected;  // the UUID or the error
  };
  // Every failure case is expected to name Root.vhd by its file name only; "511 bytes" is one byte
  // short of a footer, while "footer alone" shows that a file holding nothing but the 512-byte
  // footer is accepted.
  const Case cases[] = {
      {"valid", Disk(forge::VhdFooter(4096, kCounting)), true, kCountingText},
      {"cookie", Disk(forge::VhdFooter(4096, kCounting, forge::FooterFault::kWrongCookie)), false,
       "Root.vhd has an invalid VHD footer cookie."},
      {"checksum", Disk(forge::VhdFooter(4096, kCounting, forge::FooterFault::kWrongChecksum)),
       false, "Root.vhd has an invalid VHD footer checksum."},
      {"reserved byte", Disk(flipped_reserved), false,
       "Root.vhd has an invalid VHD footer checksum."},
      {"zero uuid", Disk(forge::VhdFooter(4096, kCounting, forge::FooterFault::kZeroUuid)), false,
       "Root.vhd has no valid disk UUID."},
      {"511 bytes", forge::VhdFooter(4096, kCounting).substr(0, 511), false,
       "Root.vhd is unreadable or has no VHD footer."},
      {"footer alone", forge::VhdFooter(0, kCounting), true, kCountingText},
  };
  // Every case overwrites the same Root.vhd, so no earlier case's content can leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(RootVhd(), c.content);
    // A sentinel value: on failure the check must leave the UUID output as it was.
    std::string uuid = "untouched";
    std::string error;
    ASSERT_EQ(ReadVhdFooter(RootVhd(), &uuid, &error), c.ok) << error;
    // A success is judged by the UUID text and a failure by the error text, each against the same
    // expected field.
    EXPECT_EQ(c.ok ? uuid : error, c.expected);
    if (!c.ok) {
      EXPECT_EQ(uuid, "untouched");
    }
  }
}

// A missing file and a directory at Root.vhd's name give one and the same message, before any
// footer is read.
TEST_F(DiskImageChecksTest, AMissingOrDirectoryRootDiskIsRefusedFirst) {
  std::string uuid, error;
  EXPECT_FALSE(ReadVhdFooter(RootVhd(), &uuid, &error));
  EXPECT_EQ(error, "Root.vhd is missing, is a directory, or is a reparse point.");
  ASSERT_TRUE(MakeTestDirectories(RootVhd()));
  // Cleared so that the second expectation sees the message from the second call and not the one
  // left over from the first.
  error.clear();
  EXPECT_FALSE(ReadVhdFooter(RootVhd(), &uuid, &error));
  EXPECT_EQ(error, "Root.vhd is missing, is a directory, or is a reparse point.");
}

// The forged definition with its root disk's UUID text replaced everywhere by another text.
std::string DefinitionRegistering(const std::string& root_text) {
  // Since kCountingText is what the forged definition uses for the root disk, replacing every
  // occurrence re-points both its registration and its attachment at once.
  std::string text = forge::VmDefinition("Pie64", kCounting, kBoot);
  ReplaceAllOccurrences(&text, kCountingText, root_text);
  return text;
}

std::string Lower(std::string text) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Root.vhd becomes writable only where it is a file of its own: a link at its name, or a folder,
// is refused and what a link points at keeps its attributes.
TEST_F(DiskImageChecksTest, OnlyARegularRootDiskIsMadeWritable) {
  // keep.txt is a read-only file outside the instance; the junction case points Root.vhd at its
  // folder, and every case checks that it stays read-only.
  const platform::Path elsewhere = machine_.In(L"elsewhere");
  Write(JoinPath(elsewhere, L"keep.txt"), "user file");
  ASSERT_EQ(
      platform::SetFileAttributesW(JoinPath(elsewhere, L"keep.txt"), platform::kAttributeReadOnly),
      platform::kErrorSuccess);
  // Counts as not read-only when the status cannot be read at all, so a missing path never passes
  // as read-only.
  auto read_only = [](const platform::Path& path) {
    platform::FileStatus status;
    return platform::GetFileStatus(path, &status) == platform::kErrorSuccess &&
           (status.attributes & platform::kAttributeReadOnly) != 0;
  };
  struct Case {
    const char* name;
    std::function<bool()> lay;  // false: this system cannot make the case
    bool made_writable;
  };
  const Case cases[] = {
      {"read-only file",
       [&] {
         Write(RootVhd(), Disk(forge::VhdFooter(4096, kCounting)));
         return platform::SetFileAttributesW(RootVhd(), platform::kAttributeReadOnly) ==
                platform::kErrorSuccess;
       },
       true},
      {"writable file",
       [&] {
         Write(RootVhd(), "disk");
         return true;
       },
       true},
      {"missing", [] { return true; }, false},
      {"directory", [&] { return MakeTestDirectories(RootVhd()); }, false},
      {"junction",
       [&] {
         // The instance folder was removed before this case, and the junction needs its parent to
         // exist.
         MakeTestDirectories(Instance());
         return platform::CreateJunction(RootVhd(), elsewhere) == platform::kErrorSuccess;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty instance folder, so a directory or junction from an earlier
    // case cannot remain at Root.vhd.
    RemoveTestTree(Instance());
    if (!c.lay()) {
      std::printf("skipped on this system: %s\n", c.name);
      continue;
    }
    EXPECT_EQ(MakeRootDiskWritable(RootVhd()), c.made_writable);
    if (c.made_writable) {
      EXPECT_FALSE(read_only(RootVhd()));
    }
    // Whatever the outcome, the file behind the junction must keep its read-only bit.
    EXPECT_TRUE(read_only(JoinPath(elsewhere, L"keep.txt")));
  }
  // Puts keep.txt back to normal attributes once all cases have run.
  platform::SetFileAttributesW(JoinPath(elsewhere, L"keep.txt"), platform::kAttributeNormal);
}

TEST_F(DiskImageChecksTest, DefinitionsMustRegisterAndAttachTheFootersUuid) {
  const std::string other = forge::RegistryFormUuid(kOther);
  // A second HardDisk entry at the same location but with another UUID, so that Root.vhd is
  // registered twice.
  std::string twice = DefinitionRegistering(kCountingText);
  twice.insert(twice.find("      </HardDisks>"),
               "        <HardDisk uuid=\"" + other + "\" location=\"Root.vhd\" format=\"VHD\" "
               "type=\"Normal\"/>\r\n");
  // A comment mentioning the root UUID once more makes a third occurrence of the UUID text. The
  // last case expects this to fail even though the registration itself is unique.
  std::string commented = DefinitionRegistering(kCountingText);
  commented += std::string("<!-- root disk ") + kCountingText + " -->\r\n";
  // Error messages name the definition by its full path in UTF-8, as built here.
  const std::string file = ToUtf8(JoinPath(Instance(), L"Android.kolv.in"));
  struct Case {
    const char* name;
    std::string definition;
    bool update_allowed;
    bool ok;
    std::string error;
    std::string afterwards;  // the definition's text after the call
  };
  // UUIDs are compared without regard to case, so a lower-case match passes untouched. With
  // updates allowed, a mismatch is rewritten to the footer's upper-case form; without them the
  // text is left as it was. Failing cases never change the file.
  const Case cases[] = {
      {"same disk", DefinitionRegistering(kCountingText), false, true, "",
       DefinitionRegistering(kCountingText)},
      {"lower case", DefinitionRegistering(Lower(kCountingText)), false, true, "",
       DefinitionRegistering(Lower(kCountingText))},
      {"another disk", DefinitionRegistering(other), false, false,
       std::string("Root.vhd UUID ") + kCountingText + " differs from " + other + " in " + file +
           ".",
       DefinitionRegistering(other)},
      {"another disk, updated", DefinitionRegistering(other), true, true, "",
       DefinitionRegistering(kCountingText)},
      {"another disk in lower case, updated", DefinitionRegistering(Lower(other)), true, true, "",
       DefinitionRegistering(kCountingText)},
      {"registered twice", twice, true, false,
       "Root.vhd has no unique disk UUID entry in " + file + ".", twice},
      {"without braces", DefinitionRegistering(std::string(kCountingText).substr(1, 36)), true,
       false, "Root.vhd has no unique disk UUID entry in " + file + ".",
       DefinitionRegistering(std::string(kCountingText).substr(1, 36))},
      {"mentioned a third time", commented, true, false,
       "Root.vhd must have exactly one disk registration and one attached image in " + file + ".",
       commented},
  };
  // One valid footer serves every case; only the definition changes between them.
  Write(RootVhd(), Disk(forge::VhdFooter(4096, kCounting)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(JoinPath(Instance(), L"Android.kolv.in"), c.definition);
    std::string error;
    EXPECT_EQ(SyncRootVhdUuid(Instance(), {L"Android.kolv.in"}, c.update_allowed, &error), c.ok);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Read(JoinPath(Instance(), L"Android.kolv.in")), c.afterwards);
  }
}

TEST_F(DiskImageChecksTest, EveryListedDefinitionIsCheckedInOrderAndAbsoluteNamesStand) {
  Write(RootVhd(), Disk(forge::VhdFooter(4096, kCounting)));
  // An absolute path outside the instance: it must be used as given, not joined to the instance
  // folder.
  const platform::Path elsewhere = machine_.In(L"elsewhere\\Pie64.kolv");
  Write(JoinPath(Instance(), L"Pie64.kolv"), DefinitionRegistering(kCountingText));
  Write(elsewhere, DefinitionRegistering(forge::RegistryFormUuid(kOther)));
  std::string error;
  EXPECT_FALSE(SyncRootVhdUuid(Instance(), {L"Pie64.kolv", elsewhere, L"missing.kolv"}, false,
                               &error));
  // The second listed file differs and updates are off, so the call reports the mismatch there.
  EXPECT_NE(error.find("differs from"), std::string::npos) << error;
  // With updates allowed, the absolute-named file is rewritten in place to the footer's UUID.
  EXPECT_TRUE(SyncRootVhdUuid(Instance(), {L"Pie64.kolv", elsewhere}, true, &error)) << error;
  EXPECT_EQ(Read(elsewhere), DefinitionRegistering(kCountingText));
  EXPECT_FALSE(SyncRootVhdUuid(Instance(), {L"Pie64.kolv", L"missing.kolv"}, true, &error));
  // A relative name that cannot be read is reported by its path joined to the instance folder.
  EXPECT_EQ(error, "Could not read " + ToUtf8(JoinPath(Instance(), L"missing.kolv")) + ".");
  // A broken footer is the answer before any definition is read.
  Write(RootVhd(), Disk(forge::VhdFooter(4096, kCounting, forge::FooterFault::kWrongCookie)));
  // The only listed definition is missing, yet the cookie error is returned, which shows the
  // footer is read first.
  EXPECT_FALSE(SyncRootVhdUuid(Instance(), {L"missing.kolv"}, true, &error));
  EXPECT_EQ(error, "Root.vhd has an invalid VHD footer cookie.");
}

TEST_F(DiskImageChecksTest, ExactlyOneSystemDiskAndOneBootDiskOfTheRightKinds) {
  const std::string valid = forge::VmDefinition("Pie64", kCounting, kBoot);
  // The boot disk must be a read-only VDI named fastboot.vdi and the system disk a Normal VHD
  // named Root.vhd; the cases alter one attribute at a time.
  const std::string boot = "location=\"fastboot.vdi\" format=\"VDI\" type=\"Readonly\"";
  const std::string system = "location=\"Root.vhd\" format=\"VHD\" type=\"Normal\"";
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = valid;
    ReplaceAllOccurrences(&text, from, to);
    return text;
  };
  // Adds one HardDisk element just before the closing HardDisks tag of the valid definition.
  auto plus = [&](const std::string& element) {
    std::string text = valid;
    text.insert(text.find("      </HardDisks>"), "        " + element + "\r\n");
    return text;
  };
  // Unrelated extra disks are allowed, but a second disk of either role is refused. The format
  // value is compared case-sensitively.
  const std::pair<const char*, std::pair<std::string, bool>> cases[] = {
      {"valid", {valid, true}},
      {"another disk besides", {plus("<HardDisk uuid=\"{X}\" location=\"Data.vhdx\" "
                                     "format=\"VHDX\" type=\"Normal\"/>"), true}},
      {"boot disk writable", {with(boot, "location=\"fastboot.vdi\" format=\"VDI\" type=\"Normal\""), false}},
      {"boot disk immutable", {with(boot, "location=\"fastboot.vdi\" format=\"VDI\" type=\"Immutable\""), false}},
      {"boot disk as VHD", {with(boot, "location=\"fastboot.vdi\" format=\"VHD\" type=\"Readonly\""), false}},
      {"second boot disk", {plus("<HardDisk uuid=\"{X}\" " + boot + "/>"), false}},
      {"system disk read-only", {with(system, "location=\"Root.vhd\" format=\"VHD\" type=\"Readonly\""), false}},
      {"system disk as VDI", {with(system, "location=\"Root.vhd\" format=\"VDI\" type=\"Normal\""), false}},
      {"second system disk", {plus("<HardDisk uuid=\"{X}\" " + system + "/>"), false}},
      {"no boot disk", {with(boot, "location=\"other.vdi\" format=\"VDI\" type=\"Readonly\""), false}},
      {"format in lower case", {with(system, "location=\"Root.vhd\" format=\"vhd\" type=\"Normal\""), false}},
  };
  const platform::Path path = JoinPath(Instance(), L"Pie64.kolv");
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    Write(path, c.first);
    EXPECT_EQ(CheckVmDiskEntries(path), c.second);
  }
  // A definition that cannot be read fails the check.
  EXPECT_FALSE(CheckVmDiskEntries(JoinPath(Instance(), L"missing.kolv")));
}

// Whole forged instances, each with one thing of its disks changed, checked as the instance
// procedure checks a staged package: the footer, then both staged definitions.
TEST_F(DiskImageChecksTest, ForgedInstancesPassOrFailTheStagedChecks) {
  struct Case {
    const char* name;
    std::function<void(forge::PackageOptions*)> change;
    bool ok;
    std::string error;
  };
  // The expected mismatch error names Android.kolv.in, the first of the two staged definitions
  // checked.
  const std::string definition = ToUtf8(JoinPath(machine_.In(L"tree\\payload\\Instances\\Pie64"),
                                                 L"Android.kolv.in"));
  const Case cases[] = {
      {"as forged", [](forge::PackageOptions*) {}, true, ""},
      {"a chosen size and UUID",
       [](forge::PackageOptions* o) {
         // 3u << 20 is 3145728 bytes of disk data; the file then holds that plus a 512-byte
         // footer, as checked below.
         o->root_disk_bytes = 3u << 20;
         o->root_disk_uuid = kCounting;
       },
       true, ""},
      {"wrong checksum",
       [](forge::PackageOptions* o) { o->root_disk_fault = forge::FooterFault::kWrongChecksum; },
       false, "Root.vhd has an invalid VHD footer checksum."},
      {"wrong cookie",
       [](forge::PackageOptions* o) { o->root_disk_fault = forge::FooterFault::kWrongCookie; },
       false, "Root.vhd has an invalid VHD footer cookie."},
      {"no disk UUID",
       [](forge::PackageOptions* o) { o->root_disk_fault = forge::FooterFault::kZeroUuid; }, false,
       "Root.vhd has no valid disk UUID."},
      {"definitions naming another disk",
       [](forge::PackageOptions* o) {
         o->root_disk_uuid = kCounting;
         o->definition_root_uuid = kOther;
       },
       false,
       std::string("Root.vhd UUID ") + kCountingText + " differs from " +
           forge::RegistryFormUuid(kOther) + " in " + definition + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forge::PackageOptions options;
    options.kind = forge::PackageKind::kInstance;
    options.payload_bytes = 2u << 20;
    c.change(&options);
    const platform::Path tree = machine_.In(L"tree");
    std::string error;
    ASSERT_TRUE(forge::LayOutPackageTree(options, FixturePath(tree), &error)) << error;
    const platform::Path staged = JoinPath(tree, L"payload\\Instances\\Pie64");
    const std::vector<platform::Path> definitions = {L"Android.kolv.in", L"Pie64.kolv.template"};
    // Footer faults and UUID choices leave the disk entries intact, so this check passes in every
    // case.
    EXPECT_TRUE(CheckVmDiskEntries(JoinPath(staged, L"Android.kolv.in")));
    // With updates off, the staged checks pass or fail exactly as the case expects, and a failure
    // carries the case's message.
    EXPECT_EQ(SyncRootVhdUuid(staged, definitions, false, &error), c.ok);
    EXPECT_EQ(error, c.error);
    // Only cases that chose a size also chose kCounting as the UUID, so both are checked together
    // here.
    if (options.root_disk_bytes != 0) {
      platform::FileStatus status;
      ASSERT_EQ(platform::GetFileStatus(JoinPath(staged, L"Root.vhd"), &status),
                platform::kErrorSuccess);
      EXPECT_EQ(status.size, options.root_disk_bytes + 512);
      std::string uuid;
      ASSERT_TRUE(ReadVhdFooter(JoinPath(staged, L"Root.vhd"), &uuid, &error));
      EXPECT_EQ(uuid, kCountingText);
    }
    // With updates allowed, a package whose definitions name another disk is brought in line.
    if (!IsZeroUuid(options.definition_root_uuid)) {
      // Updating first and then re-checking without updates shows the rewrite made both
      // definitions agree with the footer.
      EXPECT_TRUE(SyncRootVhdUuid(staged, definitions, true, &error)) << error;
      EXPECT_TRUE(SyncRootVhdUuid(staged, definitions, false, &error)) << error;
    }
    // The tree is laid out afresh for each case.
    RemoveTestTree(tree);
  }
}

TEST(MacAddressTest, TwelveUpperCaseDigitsAfterThePrefixOfAUnicastAddress) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string mac = NewMacAddress();
    ASSERT_EQ(mac.size(), 12u) << mac;
    // The generated address is twelve upper-case hexadecimal digits with a fixed 080027 prefix.
    // Its first octet, 0x08, is even, which the group-bit check below relies on.
    EXPECT_EQ(mac.substr(0, 6), "080027");
    for (char c : mac) {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << mac;
    }
    // The least significant bit of the first octet marks a group address.
    EXPECT_EQ(std::stoi(mac.substr(0, 2), nullptr, 16) & 1, 0) << mac;
    // Distinct addresses are collected to measure how often calls repeat.
    seen.insert(mac);
  }
  // Each call takes its digits from a GUID of its own: 64 calls of 2^24 values hardly collide.
  EXPECT_GT(seen.size(), 60u);
}

}  // namespace
}  // namespace vellmora::testing
