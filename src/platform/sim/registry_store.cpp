/*
 * Keeps each process's copy of the machine registry as a RegistryTree that mirrors registry.txt,
 * and converts between the tree and the .reg-like text form. FormatRegistry renders the whole file
 * from per-node cached text, and ApplyRegistryText replays text line by line, so a whole file and
 * appended change records are read the same way. ReadRegistry and ChangeRegistry both take the
 * process lock and call Refresh, which rereads only what the file gained since the last read.
 * ChangeRegistry also holds the machine lock, clears tree.changes, runs the caller's change, and
 * then Save either appends the collected records or rewrites the file whole. After any append, an
 * atexit handler rewrites the file whole when the process ends.
 */
#include "platform/sim/registry_store.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

#include "platform/sim/machine.h"
#include "platform/sim/shared_store.h"
#include "platform/sim/text.h"

namespace sim::internal {
namespace {

using platform::RegistryRoot;

// First line of the whole form; the parser skips it wherever it appears.
constexpr char kHeader[] = "Windows Registry Editor Version 5.00";
constexpr char kLoadedAs[] = " loaded as ";

// --- Text form -------------------------------------------------------------------------------

std::string Quoted(const std::wstring& text) {
  // A backslash goes before every quote and backslash, so a"b becomes "a\"b". ParseQuoted undoes
  // this by taking the character after a backslash as it is.
  std::string out = "\"";
  for (char c : ToUtf8(text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The text of a REG_SZ value when its data is a clean string: UTF-16LE, one terminating zero,
// no control characters. Anything else is kept as bytes.
bool CleanString(const std::vector<std::uint8_t>& data, std::wstring* text) {
  // The data needs at least one UTF-16 unit and an even length; for example, 3 bytes fall back to
  // the hex form.
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  std::vector<char16_t> units;
  for (size_t i = 0; i < data.size(); i += 2) {
    // Little-endian: the bytes 0x41 0x00 give the unit 'A'.
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  // A second zero before the end fails the control-character test below, so exactly one terminator
  // is accepted.
  if (units.back() != 0) return false;
  units.pop_back();
  text->clear();
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A lone surrogate could not be written back the same way by StringData, so such data stays
      // as bytes.
      return false;
    }
    if (c < 0x20) return false;
    text->push_back(static_cast<wchar_t>(c));
  }
  return true;
}

// Inverse of CleanString: UTF-16LE with one terminating zero unit. Code points above 0xFFFF are
// split into a pair, so 0x1F600 becomes D83D DE00, and an empty string becomes two zero bytes.
std::vector<std::uint8_t> StringData(const std::wstring& text) {
  std::vector<std::uint8_t> data;
  auto unit = [&](char32_t u) {
    data.push_back(static_cast<std::uint8_t>(u & 0xFF));
    data.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (wchar_t wc : text) {
    char32_t c = static_cast<char32_t>(wc);
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  unit(0);
  return data;
}

// Picks the form by type: a clean REG_SZ is quoted, a 4-byte DWORD becomes dword:%08x, REG_BINARY
// becomes hex:, and any other type becomes hex(<type>):. For example, the bytes 01 00 00 00 give
// dword:00000001, and type 7 gives hex(7):41,00.
std::string FormatData(const RegistryValue& value) {
  std::wstring text;
  if (value.type == platform::kRegSz && CleanString(value.data, &text)) return Quoted(text);
  // The longest text written here, "hex(ffffffff):", is 14 characters plus the terminator.
  char buffer[16];
  if (value.type == platform::kRegDword && value.data.size() == 4) {
    std::uint32_t number = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                           (static_cast<std::uint32_t>(value.data[3]) << 24);
    std::snprintf(buffer, sizeof buffer, "%08x", number);
    return std::string("dword:") + buffer;
  }
  std::string out;
  if (value.type == platform::kRegBinary) {
    out = "hex:";
  } else {
    std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
    out = buffer;
  }
  for (size_t i = 0; i < value.data.size(); ++i) {
    // All bytes go on one line separated by commas; the parser also accepts data split across
    // backslash-continued lines.
    std::snprintf(buffer, sizeof buffer, i == 0 ? "%02x" : ",%02x", value.data[i]);
    out += buffer;
  }
  return out;
}

std::string ValueNameText(const std::wstring& name) {
  // "@" stands for the empty name, the key's default value.
  return name.empty() ? std::string("@") : Quoted(name);
}

std::string ValueLine(const RegistryValue& value) {
  return ValueNameText(value.name) + "=" + FormatData(value) + "\n";
}

std::string RootName(RegistryRoot root) {
  if (root == RegistryRoot::kUsers) return "HKEY_USERS";
  // Any root other than kUsers and kLocalMachine is written as the current user's.
  return root == RegistryRoot::kLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string KeyPathText(RegistryRoot root, const std::vector<std::wstring>& path) {
  std::string text = RootName(root);
  for (const std::wstring& part : path) text += "\\" + ToUtf8(part);
  return text;
}

// Opens a record of the key's changes: later lines apply to it.
std::string KeyRecord(RegistryRoot root, const std::vector<std::wstring>& path) {
  // The leading newline keeps every record on its own lines after whatever came before it.
  return "\n[" + KeyPathText(root, path) + "]\n";
}

// A node's block is rebuilt only when text_stale is set; otherwise its cached text is reused, so
// rendering an unchanged registry is mostly string copying. A child's path text is derived once
// from its parent's. Children appear in the order of their folded names.
void FormatNode(const RegistryNode& node, const std::string& path, std::string& out) {
  if (node.text_stale) {
    std::ostringstream block;
    block << "\n[" << path << "]\n; id " << node.id << "\n";
    for (const RegistryValue& value : node.values) block << ValueLine(value);
    // Stored so that children can build their own path text from it.
    node.path_text = path;
    node.text = block.str();
    node.text_stale = false;
  }
  out += node.text;
  for (const auto& [folded, child] : node.children) {
    if (child->path_text.empty()) child->path_text = node.path_text + "\\" + ToUtf8(child->name);
    FormatNode(*child, child->path_text, out);
  }
}

// Reads a quoted string starting at text[at] (the opening quote); at ends after the closing one.
bool ParseQuoted(const std::string& text, size_t* at, std::wstring* value) {
  if (*at >= text.size() || text[*at] != '"') return false;
  std::string raw;
  // A backslash takes the next character literally. Input without a closing quote returns false
  // and leaves at unchanged.
  for (size_t i = *at + 1; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      raw += text[++i];
    } else if (text[i] == '"') {
      *at = i + 1;
      *value = FromUtf8(raw);
      return true;
    } else {
      raw += text[i];
    }
  }
  return false;
}

bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>* data) {
  data->clear();
  std::string compact;
  for (char c : text) {
    // Spaces, tabs and continuation backslashes are dropped, so "01, 02" reads as 01,02. Nothing
    // left means empty data.
    if (c != ' ' && c != '\t' && c != '\\') compact += c;
  }
  if (compact.empty()) return true;
  std::istringstream in(compact);
  std::string byte;
  while (std::getline(in, byte, ',')) {
    // Each byte must be exactly two hex digits: "1" or "abc" fail, and strtoul rejects anything
    // that is not hex.
    if (byte.size() != 2) return false;
    char* end = nullptr;
    unsigned long number = std::strtoul(byte.c_str(), &end, 16);
    if (*end != '\0') return false;
    data->push_back(static_cast<std::uint8_t>(number));
  }
  return true;
}

bool ParseData(const std::string& text, RegistryValue* value) {
  if (!text.empty() && text[0] == '"') {
    size_t at = 0;
    std::wstring string;
    // Nothing may follow the closing quote.
    if (!ParseQuoted(text, &at, &string) || at != text.size()) return false;
    value->type = platform::kRegSz;
    value->data = StringData(string);
    return true;
  }
  if (text.compare(0, 6, "dword:") == 0) {
    char* end = nullptr;
    unsigned long number = std::strtoul(text.c_str() + 6, &end, 16);
    // "dword:" plus exactly eight hex digits makes 14 characters.
    if (*end != '\0' || text.size() != 14) return false;
    value->type = platform::kRegDword;
    value->data = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                   static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
    return true;
  }
  if (text.compare(0, 4, "hex:") == 0) {
    value->type = platform::kRegBinary;
    return ParseHexBytes(text.substr(4), &value->data);
  }
  if (text.compare(0, 4, "hex(") == 0) {
    size_t close = text.find("):");
    if (close == std::string::npos) return false;
    char* end = nullptr;
    // The type is the hex number between "hex(" and "):"; for example, "hex(7):41,00" gives type
    // 7. The parse must stop right at the ")".
    value->type = static_cast<std::uint32_t>(std::strtoul(text.c_str() + 4, &end, 16));
    if (end != text.c_str() + close) return false;
    return ParseHexBytes(text.substr(close + 2), &value->data);
  }
  return false;
}

bool SplitKeyPath(const std::wstring& path, RegistryRoot* root, std::vector<std::wstring>* parts) {
  // The first part must spell a root name exactly. A root alone gives an empty path, and an empty
  // part such as the one in "A\\B" with a doubled separator is rejected.
  std::vector<std::wstring> all = Split(path, L'\\');
  if (all[0] == L"HKEY_LOCAL_MACHINE") {
    *root = RegistryRoot::kLocalMachine;
  } else if (all[0] == L"HKEY_CURRENT_USER") {
    *root = RegistryRoot::kCurrentUser;
  } else if (all[0] == L"HKEY_USERS") {
    *root = RegistryRoot::kUsers;
  } else {
    return false;
  }
  parts->assign(all.begin() + 1, all.end());
  for (const std::wstring& part : *parts) {
    if (part.empty()) return false;
  }
  return true;
}

// Whether node is top or one of its sub-keys.
bool Below(const RegistryNode* node, const RegistryNode& top) {
  if (node == &top) return true;
  for (const auto& [folded, child] : top.children) {
    if (Below(node, *child)) return true;
  }
  return false;
}

// --- The process's copy of registry.txt ------------------------------------------------------

// Each change's records follow this line in registry.txt; what comes before the first one is the
// registry as last written whole.
constexpr char kChangeLine[] = "; change\n";
// Records may grow the file to twice its whole form, and by this much at least, before the
// registry is written whole again.
constexpr std::uint64_t kRecordsAllowance = 64 * 1024;

// lock guards every field. whole_size lets Save weigh the appended records against the rest of the
// file, and whole_at_exit records that the exit handler is registered.
struct RegistryState {
  std::mutex lock;
  std::uint64_t epoch = 0;
  SharedStore store;
  RegistryTree tree;
  std::uint64_t whole_size = 0;  // of registry.txt without its records
  bool whole_at_exit = false;
};

RegistryState& State() {
  // Allocated once and never destroyed; WriteWholeAtExit still uses it while the process exits.
  static RegistryState* state = new RegistryState;
  return *state;
}

// Brings the tree up to date with the file state.store holds; the caller holds state.lock.
void ReadChanges(RegistryState& state) {
  std::string body;
  bool tail = false;
  // Returns early when the file is unchanged. A true tail means body holds only the bytes appended
  // since the last read, so they are applied on top of the tree; otherwise the whole body is
  // parsed again.
  if (!state.store.ReadIfChanged(&body, &tail)) return;
  std::string error;
  if (tail) {
    if (!ApplyRegistryText(body, &state.tree, &error)) Fatal(state.store.path() + ": " + error);
    return;
  }
  RegistryTree tree;
  if (!ParseRegistry(body, &tree, &error)) Fatal(state.store.path() + ": " + error);
  state.tree = std::move(tree);
  size_t records = body.find(std::string("\n") + kChangeLine);
  // The records start at the first change line. For example, with a 1000-byte file whose "\n;
  // change\n" begins at 600, whole_size is 1000 - (1000 - 600) = 600.
  state.whole_size = state.store.size() - (records == std::string::npos ? 0 : body.size() - records);
}

// Brings the tree up to date with registry.txt; the caller holds state.lock.
void Refresh(RegistryState& state) {
  std::uint64_t epoch = MachineEpoch();
  // A new machine epoch can mean a different Root(), so a new store is opened and then read whole.
  if (state.epoch != epoch) {
    state.epoch = epoch;
    state.store = SharedStore(Root() + "/registry.txt");
  }
  ReadChanges(state);
}

// Scripts on the host read registry.txt as the registry, not as its history: a process that
// appended changes leaves the file whole when it ends normally.
void WriteWholeAtExit() {
  RegistryState& state = State();
  std::string path;
  {
    // The path is taken first because the machine lock is named after its directory; the machine
    // lock is then taken before state.lock, in the same order ChangeRegistry uses.
    std::lock_guard<std::mutex> guard(state.lock);
    path = state.store.path();
  }
  // Nothing is done when no store was ever opened or the file is gone.
  if (path.empty() || access(path.c_str(), F_OK) != 0) return;
  MachineLock machine(path.substr(0, path.rfind('/')));
  std::lock_guard<std::mutex> guard(state.lock);
  ReadChanges(state);
  // The file holds no records beyond its whole form, so it is already whole.
  if (state.store.size() <= state.whole_size) return;
  state.tree.changes.clear();
  if (state.store.Write(FormatRegistry(state.tree))) state.whole_size = state.store.size();
}

// Saves the changes the tree recorded: appended while the records stay small beside the rest.
bool Save(RegistryState& state) {
  std::string& changes = state.tree.changes;
  // Appends while the grown file stays within twice the whole form plus 64 KiB; for example, with
  // whole_size 100000 that means up to 264144 bytes. A failed append also falls through to a whole
  // write.
  if (!changes.empty() &&
      state.store.size() + changes.size() <= 2 * state.whole_size + kRecordsAllowance &&
      state.store.Append(kChangeLine + changes)) {
    if (!state.whole_at_exit) {
      state.whole_at_exit = true;
      // Registered at most once per process.
      std::atexit(WriteWholeAtExit);
    }
    return true;
  }
  if (!state.store.Write(FormatRegistry(state.tree))) return false;
  // The new file has no records, so all of it counts as the whole form.
  state.whole_size = state.store.size();
  return true;
}

}  // namespace

RegistryValue* RegistryNode::FindValue(const std::wstring& value_name) {
  for (RegistryValue& value : values) {
    if (EqualsIgnoringCase(value.name, value_name)) return &value;
  }
  return nullptr;
}

void RegistryNode::PutValue(RegistryValue value) {
  // Names match without regard to case, and an existing value keeps its stored spelling.
  if (RegistryValue* existing = FindValue(value.name)) {
    existing->type = value.type;
    existing->data = std::move(value.data);
  } else {
    values.push_back(std::move(value));
  }
  // Without this, FormatNode would keep writing the node's old cached text.
  ValuesChanged();
}

bool RegistryNode::RemoveValue(const std::wstring& value_name) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (EqualsIgnoringCase(it->name, value_name)) {
      values.erase(it);
      ValuesChanged();
      return true;
    }
  }
  return false;
}

RegistryNode* RegistryNode::FindChild(const std::wstring& child_name) const {
  // Keys are looked up by folded name, so lookups ignore case as Folded defines it.
  auto it = children.find(Folded(child_name));
  return it == children.end() ? nullptr : it->second.get();
}

// The three roots take ids 1 to 3, which is why next_id starts at 4.
RegistryTree::RegistryTree() {
  local_machine.name = L"HKEY_LOCAL_MACHINE";
  local_machine.id = 1;
  current_user.name = L"HKEY_CURRENT_USER";
  current_user.id = 2;
  users.name = L"HKEY_USERS";
  users.id = 3;
}

const NamedHive* RegistryTree::NamedHiveOf(const std::wstring& name) const {
  for (const NamedHive& hive : named_hives) {
    if (EqualsIgnoringCase(hive.name, name)) return &hive;
  }
  return nullptr;
}

RegistryNode* RegistryTree::Root(RegistryRoot root) {
  if (root == RegistryRoot::kUsers) return &users;
  return root == RegistryRoot::kLocalMachine ? &local_machine : &current_user;
}

RegistryNode* RegistryTree::Find(RegistryRoot root, const std::vector<std::wstring>& path) {
  RegistryNode* node = Root(root);
  for (const std::wstring& part : path) {
    node = node->FindChild(part);
    if (!node) return nullptr;
  }
  return node;
}

// Keys that already exist add nothing to changes. Each missing key adds a record with its full
// path and new id, so replaying the records gives the same ids; creating A\B with both missing
// records [..\A] ; id n and [..\A\B] ; id n+1.
RegistryNode* RegistryTree::Create(RegistryRoot root, const std::vector<std::wstring>& path) {
  RegistryNode* node = Root(root);
  for (size_t i = 0; i < path.size(); ++i) {
    RegistryNode* child = node->FindChild(path[i]);
    if (!child) {
      auto created = std::make_unique<RegistryNode>();
      created->name = path[i];
      created->id = next_id++;
      child = created.get();
      node->children.emplace(Folded(path[i]), std::move(created));
      changes += KeyRecord(root, {path.begin(), path.begin() + static_cast<std::ptrdiff_t>(i) + 1}) +
                 "; id " + std::to_string(child->id) + "\n";
    }
    node = child;
  }
  return node;
}

void RegistryTree::SetValue(RegistryRoot root, const std::vector<std::wstring>& path,
                            RegistryNode* node, RegistryValue value) {
  // The record is built before value is moved into the node.
  changes += KeyRecord(root, path) + ValueLine(value);
  node->PutValue(std::move(value));
}

bool RegistryTree::DeleteValue(RegistryRoot root, const std::vector<std::wstring>& path,
                               RegistryNode* node, const std::wstring& value_name) {
  if (!node->RemoveValue(value_name)) return false;
  // A record is made only when a value was actually removed.
  changes += KeyRecord(root, path) + ValueNameText(value_name) + "=-\n";
  return true;
}

void RegistryTree::Empty(RegistryRoot root, const std::vector<std::wstring>& path,
                         RegistryNode* node) {
  std::vector<std::wstring> child_path = path;
  child_path.emplace_back();
  for (const auto& [folded, child] : node->children) {
    child_path.back() = child->name;
    // Each direct child is recorded as a key deletion, which on replay removes its whole subtree.
    changes += "\n[-" + KeyPathText(root, child_path) + "]\n";
  }
  if (!node->values.empty()) {
    changes += KeyRecord(root, path);
    for (const RegistryValue& value : node->values) changes += ValueNameText(value.name) + "=-\n";
  }
  node->values.clear();
  node->children.clear();
  node->ValuesChanged();
}

bool RegistryTree::DeleteKey(RegistryRoot root, const std::vector<std::wstring>& path) {
  // A root itself cannot be deleted. Erasing the map entry frees the key's whole subtree.
  if (path.empty()) return false;
  RegistryNode* parent = Find(root, {path.begin(), path.end() - 1});
  if (!parent || parent->children.erase(Folded(path.back())) == 0) return false;
  changes += "\n[-" + KeyPathText(root, path) + "]\n";
  return true;
}

RegistryTree InitialRegistry() {
  RegistryTree tree;
  // Starting from next_id 4, these keys get ids 4 to 7, leaving next_id at 8.
  tree.Create(RegistryRoot::kLocalMachine, {L"SOFTWARE", L"WOW6432Node"});
  tree.Create(RegistryRoot::kLocalMachine, {L"SYSTEM"});
  tree.Create(RegistryRoot::kCurrentUser, {L"Software"});
  return tree;
}

std::string FormatRegistry(const RegistryTree& tree) {
  // The whole form starts with the header, the next free id and the loaded hives, followed by the
  // roots. HKEY_USERS is written only when it has sub-keys.
  std::string out = std::string(kHeader) + "\n; next key id " + std::to_string(tree.next_id) + "\n";
  for (const NamedHive& hive : tree.named_hives) {
    out += "; hive " + ToUtf8(hive.sid) + std::string(kLoadedAs) + ToUtf8(hive.name) + "\n";
  }
  FormatNode(tree.local_machine, "HKEY_LOCAL_MACHINE", out);
  FormatNode(tree.current_user, "HKEY_CURRENT_USER", out);
  if (!tree.users.children.empty()) FormatNode(tree.users, "HKEY_USERS", out);
  return out;
}

bool ParseRegistry(const std::string& text, RegistryTree* tree, std::string* error) {
  RegistryTree parsed;
  // Parsing into a fresh tree leaves *tree untouched when the text is bad.
  if (!ApplyRegistryText(text, &parsed, error)) return false;
  *tree = std::move(parsed);
  return true;
}

bool ApplyRegistryText(const std::string& text, RegistryTree* tree, std::string* error) {
  RegistryTree& parsed = *tree;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  RegistryNode* key = nullptr;
  // Keys of a hand-written file may come without ids; they get fresh ones once every recorded id
  // is known.
  std::vector<RegistryNode*> without_id;
  // Starts from the tree's counter so that ids applied on top of an existing tree only move
  // forward.
  std::uint64_t next_id = parsed.next_id;
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    // Long hex data may continue on the next lines, each ending in a backslash.
    while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos) {
      std::string next;
      if (!std::getline(in, next)) break;
      ++number;
      line.pop_back();
      line += Trim(next);
    }
    std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed == kHeader) continue;
    if (trimmed.compare(0, 14, "; next key id ") == 0) {
      // The larger value wins, so the counter never goes back.
      next_id = std::max<std::uint64_t>(next_id, std::strtoull(trimmed.c_str() + 14, nullptr, 10));
      continue;
    }
    if (trimmed.compare(0, 7, "; hive ") == 0) {
      const size_t as = trimmed.find(kLoadedAs);
      if (as == std::string::npos) return fail("a loaded hive without its name");
      // The SID lies between "; hive " and " loaded as ", and the name is everything after that.
      parsed.named_hives.push_back({FromUtf8(trimmed.substr(as + std::strlen(kLoadedAs))),
                                    FromUtf8(trimmed.substr(7, as - 7))});
      continue;
    }
    if (trimmed.compare(0, 5, "; id ") == 0) {
      if (!key) return fail("key id outside a key");
      key->id = std::strtoull(trimmed.c_str() + 5, nullptr, 10);
      // An id line settles its key's id and keeps fresh ids above it.
      next_id = std::max(next_id, key->id + 1);
      std::erase(without_id, key);
      continue;
    }
    // Any other comment, including the change line, is skipped.
    if (trimmed[0] == ';') continue;
    if (trimmed[0] == '[') {
      if (trimmed.back() != ']') return fail("unterminated key name");
      const bool deletion = trimmed.size() > 1 && trimmed[1] == '-';
      RegistryRoot root;
      std::vector<std::wstring> parts;
      size_t name_at = deletion ? 2 : 1;
      if (!SplitKeyPath(FromUtf8(trimmed.substr(name_at, trimmed.size() - name_at - 1)), &root,
                        &parts)) {
        return fail("not a key of HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or HKEY_USERS");
      }
      RegistryNode* existing = parsed.Find(root, parts);
      if (deletion) {
        if (existing) {
          // Keys waiting for an id under the deleted key are dropped first, since DeleteKey frees
          // them.
          std::erase_if(without_id, [&](RegistryNode* node) { return Below(node, *existing); });
          parsed.DeleteKey(root, parts);
        }
        key = nullptr;
        continue;
      }
      // Create also appends records to parsed.changes; they are cleared at the end.
      key = parsed.Create(root, parts);
      // Only keys new to the tree wait for an id line; roots and existing keys keep their ids.
      if (!existing && !parts.empty()) without_id.push_back(key);
      continue;
    }
    if (!key) return fail("value outside a key");
    RegistryValue value;
    size_t at = 0;
    if (trimmed[0] == '@') {
      at = 1;
    } else if (!ParseQuoted(trimmed, &at, &value.name)) {
      return fail("bad value name");
    }
    if (at >= trimmed.size() || trimmed[at] != '=') return fail("expected = after the name");
    // "name"=- removes the value, and does nothing when there is none.
    if (trimmed.compare(at, std::string::npos, "=-") == 0) {
      key->RemoveValue(value.name);
      continue;
    }
    if (!ParseData(trimmed.substr(at + 1), &value)) return fail("bad value data");
    key->PutValue(std::move(value));
  }
  // Keys still without an id are numbered after every recorded id; with next_id 10, two such keys
  // get 10 and 11.
  for (RegistryNode* node : without_id) node->id = next_id++;
  parsed.next_id = next_id;
  parsed.changes.clear();
  return true;
}

platform::Win32Error ReadRegistry(const std::function<platform::Win32Error(RegistryTree&)>& use) {
  RegistryState& state = State();
  // Only the process lock is held, so another process may write the file right after use returns.
  std::lock_guard<std::mutex> guard(state.lock);
  Refresh(state);
  return use(state.tree);
}

platform::Win32Error ChangeRegistry(
    const std::function<platform::Win32Error(RegistryTree&, bool* changed)>& change) {
  // The machine lock is held across refresh, change and save, so no other process writes the file
  // in between.
  MachineLock machine(Root());
  RegistryState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  Refresh(state);
  // Cleared so that Save writes only the records from this call.
  state.tree.changes.clear();
  bool changed = false;
  platform::Win32Error error = change(state.tree, &changed);
  // When change does not set changed, nothing is saved and change's own error is returned.
  if (changed && !Save(state)) {
    // The tree in memory is ahead of the file now; read the file again next time.
    state.store = SharedStore(state.store.path());
    return platform::kErrorWriteFault;
  }
  return error;
}

}  // namespace sim::internal
