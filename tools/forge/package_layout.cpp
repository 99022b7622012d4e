/*
 * Builds the entry list of an Engine or instance package and then places the caller's extra
 * entries in it. A Layout collects files in archive order and puts each missing ancestor directory
 * in first. EngineLayout or InstanceLayout fills it, and the last file it adds is sized so that
 * the file data comes close to payload_bytes. RegularEntries then drops the omitted paths and
 * marks the read-only files. PackageEntries appends the extra entries, inserting each alternate
 * stream after its file and after any streams that file already has.
 */
#include <fstream>
#include <iterator>
#include <set>

#include "forge/disk_images.h"
#include "forge/package_entries.h"
#include "forge/pe_image.h"
#include "forge/small_files.h"

namespace forge {

namespace {

// AllowedRoots and RequiredPaths are built from these same constants, so the layouts and the path
// lists cannot drift apart.
constexpr char kProgramFiles[] = "payload/ProgramFiles/Vellmora";
constexpr char kProgramData[] = "payload/ProgramData/Vellmora";
constexpr char kLocalAppData[] = "payload/LocalAppData/DO-Rarari_vlm5";
constexpr char kInstance[] = "payload/Instances/Pie64";

// Root.vhd's footer UUID when options.root_disk_uuid is all zero.
constexpr DiskUuid kRootDisk = {0x6B, 0x1E, 0x5A, 0x3C, 0x9D, 0x27, 0x4F, 0x41,
                                0x8E, 0x52, 0x0C, 0xA4, 0x71, 0xB3, 0xD6, 0x19};
// fastboot.vdi's UUID, written into the VDI and into both VM definitions.
constexpr DiskUuid kBootDisk = {0x2F, 0x8C, 0x41, 0x7E, 0x05, 0xB9, 0x4D, 0x63,
                                0xA1, 0x3E, 0x9B, 0x54, 0xC8, 0x0D, 0x72, 0xE6};

// Builds the entry list: every file's missing ancestor directories go in first.
class Layout {
 public:
  // Recurses on the parent first, so "a/b/c" adds "a", then "a/b", then "a/b/c". The set makes a
  // directory shared by many files appear once, at its first use.
  void Directory(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) Directory(path.substr(0, slash));
    if (directories_.insert(path).second) entries_.push_back({EntryKind::kDirectory, path, {}, {}});
  }
  // Only directories are deduplicated: adding one file path twice gives two file entries.
  void File(const std::string& path, Content content) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) Directory(path.substr(0, slash));
    entries_.push_back({EntryKind::kFile, path, {}, std::move(content)});
  }
  // Sums every entry added so far; directories count as empty content. The layouts call it just
  // before adding their last, sized file.
  std::uint64_t FileBytes() const {
    std::uint64_t total = 0;
    for (const Entry& entry : entries_) total += entry.content.Size();
    return total;
  }
  std::vector<Entry>& entries() { return entries_; }

 private:
  std::vector<Entry> entries_;
  std::set<std::string> directories_;
};

// The built stand-in for a program, when the options ask for stand-ins and for nothing of its
// bytes that the stand-in cannot give.
bool StandInImage(const PackageOptions& options, const std::string& name,
                  const std::string& file_version, const std::string& product_version,
                  std::string* image, std::string* error) {
  image->clear();
  if (options.standins_dir.empty() || options.pe_read_only_data.count(name) != 0 ||
      file_version != "3.9.1.0" || product_version != "3.9.1.0")
    return true;
  std::ifstream file(options.standins_dir / name, std::ios::binary);
  image->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (!file || image->size() < 2 || image->compare(0, 2, "MZ") != 0) {
    if (error) *error = "no built stand-in " + (options.standins_dir / name).string();
    return false;
  }
  return true;
}

bool AddProgram(Layout* layout, const PackageOptions& options, const std::string& name, bool dll,
                const std::string& description, const std::string& file_version,
                const std::string& product_version, std::string* error) {
  std::string stand_in;
  if (!StandInImage(options, name, file_version, product_version, &stand_in, error)) return false;
  if (!stand_in.empty()) {
    layout->File(std::string(kProgramFiles) + "/" + name, TextContent(std::move(stand_in)));
    return true;
  }
  // MakePeImage returns an empty string when a version is not four-part, and that is the only
  // failure reported here.
  PeImageOptions pe;
  const auto data = options.pe_read_only_data.find(name);
  if (data != options.pe_read_only_data.end()) pe.read_only_data = data->second;
  pe.dll = dll;
  pe.file_name = name;
  pe.description = description;
  pe.file_version = file_version;
  pe.product_version = product_version;
  std::string image = MakePeImage(pe);
  if (image.empty()) {
    if (error) *error = "not a four-part version for " + name + ": " + file_version + " / " +
                        product_version;
    return false;
  }
  layout->File(std::string(kProgramFiles) + "/" + name, TextContent(std::move(image)));
  return true;
}

bool EngineLayout(const PackageOptions& options, Layout* layout, std::string* error) {
  layout->File("package-manifest.json", TextContent(ManifestText(options)));
  if (!AddProgram(layout, options, "Vellmora.exe", false, "Vellmora player", options.file_version,
                  options.product_version, error))
    return false;
  layout->File(std::string(kProgramFiles) + "/ProductLogo.ico", TextContent(ProductIcon()));
  struct Program {
    const char* name;
    bool dll;
    const char* description;
  };
  static const Program kPrograms[] = {
      {"KolvRT.dll", true, "Vellmora runtime"},
      {"KolvVMM.dll", true, "Vellmora virtual machine monitor"},
      {"libOpenglRender.dll", true, "Vellmora OpenGL renderer"},
      {"KolvSVC.exe", false, "Vellmora COM server"},
      {"KolvC.dll", true, "Vellmora COM client"},
      {"KolvProxyStub.dll", true, "Vellmora COM proxy and stub"},
      {"RV-Common.dll", true, "Vellmora common services"},
  };
  // The further COM binaries whose identities the installer isolates exist only as stand-ins.
  static const Program kStandInPrograms[] = {
      {"RV-MultiInstanceManager.exe", false, "Vellmora instance manager"},
      {"KolvVMMgr.exe", false, "Vellmora machine manager"},
      {"VBoxCAPI.dll", true, "Vellmora engine C API"},
      {"KolvTypeLib.dll", true, "Vellmora engine type library"},
      {"RV-Bridge-Native.dll", true, "Vellmora native bridge"},
      {"RV-EnableHyperV.exe", false, "Vellmora Hyper-V helper"},
      {"RV-DiskFormatCheck.exe", false, "Vellmora disk format check"},
      {"RV-Apn.dll", true, "Vellmora network helper"},
      {"RV-DiskCompaction.exe", false, "Vellmora disk compaction"},
      {"RV-WerHandler2.dll", true, "Vellmora error reporting"},
  };
  for (const Program& program : kPrograms)
    if (!AddProgram(layout, options, program.name, program.dll, program.description, "3.9.1.0",
                    "3.9.1.0", error))
      return false;
  if (!options.standins_dir.empty())
    for (const Program& program : kStandInPrograms)
      if (!AddProgram(layout, options, program.name, program.dll, program.description, "3.9.1.0",
                      "3.9.1.0", error))
        return false;
  layout->File(std::string(kProgramFiles) + "/tag.txt", TextContent("_vlm5\r\n"));

  layout->File(std::string(kProgramData) + "/pellucador.conf.template",
               TextContent(HostConfigTemplate()));
  layout->File(std::string(kProgramData) + "/Engine/Manager/KolvGlobal.xml.template",
               TextContent(MachineRegistryTemplate()));
  layout->File(std::string(kProgramData) + "/Engine/UserData/QorMetaData.template.json",
               TextContent(InstanceMetadataTemplate()));

  // Added on its own because RequiredPaths names this directory itself. The unit files below find
  // it already in the set and add no second entry.
  const std::string cache = std::string(kLocalAppData) + "/cache/qmlcache";
  layout->Directory(cache);
  for (const char* unit : {"08523e4e67271599f5bb2e57c07b4108dc314c3d.qmlc",
                           "755080695C2EB9FE522A948F55FB7FB092A25767.qmlc",
                           "3d9f0c1a7b5e48c2a6f1e0b94d7c3a58e2b16f04.qmlc"})
    layout->File(cache + "/" + unit, TextContent(QmlCacheFile(unit)));

  // The rest of the requested size: player resources, so that a large package is large where a
  // real one is.
  Content assets;
  assets.head = "qres";
  assets.seed = 0x52434300;
  // Worked example: with payload_bytes 4194304 and 300000 bytes in the earlier files, used is
  // 300004 and the filler is 3894300, so the whole file set totals payload_bytes. When the earlier
  // files already exceed it, the filler is 0 and the package is larger than asked.
  const std::uint64_t used = layout->FileBytes() + assets.head.size();
  assets.filler = options.payload_bytes > used ? options.payload_bytes - used : 0;
  // Added last so that FileBytes above counts every other Engine file.
  layout->File(std::string(kProgramFiles) + "/resources/player-assets.rcc", std::move(assets));
  return true;
}

// An all-zero UUID means "use the default".
bool IsZero(const DiskUuid& uuid) {
  for (std::uint8_t byte : uuid)
    if (byte != 0) return false;
  return true;
}

void InstanceLayout(const PackageOptions& options, Layout* layout) {
  layout->File("package-manifest.json", TextContent(ManifestText(options)));
  const std::string root = kInstance;
  // root_disk goes into the footer. registered is what the definitions name, and it equals
  // root_disk unless definition_root_uuid is set, so a test can make the two disagree.
  const DiskUuid root_disk = IsZero(options.root_disk_uuid) ? kRootDisk : options.root_disk_uuid;
  const DiskUuid registered =
      IsZero(options.definition_root_uuid) ? root_disk : options.definition_root_uuid;
  Content data;
  // Data.vhdx holds only MinimalVhdx's bytes and no filler.
  data.head = MinimalVhdx();
  layout->File(root + "/Data.vhdx", std::move(data));
  layout->File(root + "/fastboot.vdi", TextContent(DynamicVdi(16u << 20, kBootDisk)));
  layout->File(root + "/Android.kolv.in", TextContent(VmDefinition("Pie64", registered, kBootDisk)));
  layout->File(root + "/Pie64.kolv.template",
               TextContent(VmDefinition("Pie64", registered, kBootDisk)));
  // Root.vhd takes the size asked for, or what the requested package size leaves (at least
  // 1 MiB), in whole sectors.
  std::uint64_t disk = options.root_disk_bytes;
  if (disk == 0) {
    // Counts one more 512-byte sector beyond the data, the size of a fixed VHD's footer.
    const std::uint64_t used = layout->FileBytes() + 512;
    disk = options.payload_bytes > used ? options.payload_bytes - used : 0;
    // The 1 MiB floor applies only to the computed size; an explicit root_disk_bytes is used as
    // given.
    if (disk < (1u << 20)) disk = 1u << 20;
  }
  // Rounds down to whole sectors, so 1000000 becomes 999936, and an explicit value under 512
  // becomes 0.
  disk = disk / 512 * 512;
  layout->File(root + "/Root.vhd", FixedVhd(disk, root_disk, options.root_disk_fault));
}

// The path is one of the list or lies below one of it.
bool Listed(const std::vector<std::string>& list, const std::string& path) {
  // Matches the path itself or anything below it: "payload/x" matches "payload/x/y" but not
  // "payload/xy". Case and slash direction are ignored through ComparablePath.
  const std::string key = ComparablePath(path);
  for (const std::string& one : list) {
    const std::string gone = ComparablePath(one);
    if (key == gone || (key.size() > gone.size() && key.compare(0, gone.size(), gone) == 0 &&
                        key[gone.size()] == '/'))
      return true;
  }
  return false;
}

}  // namespace

std::string ComparablePath(const std::string& path) {
  std::string key;
  // Folds only ASCII letters and leaves non-ASCII bytes unchanged. For example,
  // "Payload\ProgramFiles\" becomes "payload/programfiles".
  for (char c : path) key.push_back(c == '\\' ? '/' : (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c);
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

std::vector<std::string> AllowedRoots(PackageKind kind) {
  // The manifest is a root of its own, the one file allowed at the top level.
  if (kind == PackageKind::kEngine)
    return {"package-manifest.json", kProgramFiles, kProgramData, kLocalAppData};
  return {"package-manifest.json", kInstance};
}

std::vector<std::string> RequiredPaths(PackageKind kind) {
  // Lists only these markers; the other programs and files are optional, and the qmlcache
  // directory itself counts as a marker.
  if (kind == PackageKind::kEngine)
    return {"package-manifest.json",
            std::string(kProgramFiles) + "/Vellmora.exe",
            std::string(kProgramFiles) + "/ProductLogo.ico",
            std::string(kProgramFiles) + "/KolvRT.dll",
            std::string(kProgramFiles) + "/KolvVMM.dll",
            std::string(kProgramData) + "/pellucador.conf.template",
            std::string(kProgramData) + "/Engine/Manager/KolvGlobal.xml.template",
            std::string(kProgramData) + "/Engine/UserData/QorMetaData.template.json",
            std::string(kLocalAppData) + "/cache/qmlcache"};
  const std::string root = kInstance;
  return {"package-manifest.json", root + "/Data.vhdx",       root + "/Root.vhd",
          root + "/fastboot.vdi",  root + "/Android.kolv.in", root + "/Pie64.kolv.template"};
}

bool RegularEntries(const PackageOptions& options, std::vector<Entry>* entries,
                    std::string* error) {
  Layout layout;
  if (options.kind == PackageKind::kEngine) {
    if (!EngineLayout(options, &layout, error)) return false;
  } else {
    InstanceLayout(options, &layout);
  }
  // The caller's list is cleared only once the layout has been built, so a failed EngineLayout
  // leaves it untouched.
  entries->clear();
  for (Entry& entry : layout.entries()) {
    // Omissions also apply to directory entries, so omitting a directory drops both its entry and
    // everything listed under it.
    if (Listed(options.omitted_paths, entry.path)) continue;
    // Only files can be read-only; a directory named in read_only_paths keeps the flag off.
    entry.read_only = entry.kind == EntryKind::kFile && Listed(options.read_only_paths, entry.path);
    entries->push_back(std::move(entry));
  }
  return true;
}

bool PackageEntries(const PackageOptions& options, std::vector<Entry>* entries,
                    std::string* error) {
  if (!RegularEntries(options, entries, error)) return false;
  for (const ExtraEntry& extra : options.extra_entries) {
    // Extra entries never carry the read-only flag.
    Entry entry{extra.kind, extra.path, extra.target, TextContent(extra.content)};
    if (extra.kind != EntryKind::kAlternateStream) {
      entries->push_back(std::move(entry));
      continue;
    }
    // A stream belongs to the file whose header it follows.
    auto owner = entries->end();
    // The path must match a file entry exactly, and when several match, the last one owns the
    // stream.
    for (auto it = entries->begin(); it != entries->end(); ++it)
      if (it->kind == EntryKind::kFile && it->path == extra.path) owner = it;
    if (owner == entries->end()) {
      if (error) *error = "the alternate stream's file is not in the package: " + extra.path;
      return false;
    }
    // Skipping the streams already attached keeps several streams on one file in the order they
    // were given.
    auto after = owner + 1;
    while (after != entries->end() && after->kind == EntryKind::kAlternateStream) ++after;
    entries->insert(after, std::move(entry));
  }
  return true;
}

}  // namespace forge
