/*
 * Implements the platform registry calls over a shared registry tree. Open turns a root and
 * sub-key into a stored path by applying WOW64 redirection, choosing between the user's and the
 * machine's classes, and mapping HKCU and HKU hives. It then checks injected faults and rights,
 * and registers a RegistryKeyObject handle that holds the root, path, access and node id. Later
 * calls get that object back with KeyOf and find its node again with NodeOf, so a key deleted
 * since it was opened reports kErrorKeyDeleted. Reads run inside ReadRegistry and edits inside
 * ChangeRegistry, whose callback sets *changed when the tree actually differs.
 */
#include "platform/registry.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/sessions.h"
#include "platform/sim/access_control.h"
#include "platform/sim/change_points.h"
#include "platform/sim/faults.h"
#include "platform/sim/handle_table.h"
#include "platform/sim/machine.h"
#include "platform/sim/registry_store.h"
#include "platform/sim/text.h"
#include "platform/sim/user_hives.h"

namespace platform {
namespace {

using sim::internal::RegistryKeyObject;
using sim::internal::RegistryNode;
using sim::internal::RegistryTree;
using sim::internal::RegistryValue;

// Asking for any of these bits counts as asking to change the key, and Open refuses such a request
// on a root that MayChange rejects.
constexpr std::uint32_t kWriteAccess = kKeySetValue | kKeyCreateSubKey | kDelete |
                                       0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */ |
                                       0x10000000 /* GENERIC_ALL */ | 0x40000000 /* GENERIC_WRITE */;

// Empty parts are dropped, so "A\\\\B\\" gives {"A","B"} and an empty sub-key gives no parts,
// which means the root itself.
std::vector<std::wstring> SplitKey(const std::wstring& sub_key) {
  std::vector<std::wstring> parts;
  for (std::wstring& part : sim::internal::Split(sub_key, L'\\')) {
    if (!part.empty()) parts.push_back(std::move(part));
  }
  return parts;
}

// The 32-bit view of HKLM sees SOFTWARE\WOW6432Node where the 64-bit view sees SOFTWARE.
std::vector<std::wstring> Redirected(RegistryRoot root, std::vector<std::wstring> path,
                                     std::uint32_t access) {
  // Redirection applies only to an HKLM path under SOFTWARE, compared ignoring case, opened with
  // kKeyWow64_32Key. Example: {"Software","Foo"} with that flag becomes
  // {"Software","WOW6432Node","Foo"}.
  if (root != RegistryRoot::kLocalMachine || !(access & kKeyWow64_32Key) || path.empty() ||
      !sim::internal::EqualsIgnoringCase(path[0], L"SOFTWARE")) {
    return path;
  }
  // A path that already names WOW6432Node is returned unchanged, so the node name is never
  // inserted twice.
  if (path.size() >= 2 && sim::internal::EqualsIgnoringCase(path[1], L"WOW6432Node")) return path;
  path.insert(path.begin() + 1, L"WOW6432Node");
  return path;
}

std::wstring Joined(const std::vector<std::wstring>& parts) {
  std::wstring text;
  // Example: {"A","B"} gives "A\\B", and an empty list gives an empty string.
  for (const std::wstring& part : parts) text += (text.empty() ? L"" : L"\\") + part;
  return text;
}

// The user's view of a classes path lies under HKCU\Software\Classes.
std::vector<std::wstring> UserClassesPath(const std::vector<std::wstring>& classes_path) {
  std::vector<std::wstring> path = {L"Software", L"Classes"};
  path.insert(path.end(), classes_path.begin(), classes_path.end());
  return path;
}

// The machine's view of the same path lies under SOFTWARE\Classes, redirected to WOW6432Node for a
// 32-bit view.
std::vector<std::wstring> MachineClassesPath(const std::vector<std::wstring>& classes_path,
                                             std::uint32_t access) {
  std::vector<std::wstring> path = {L"SOFTWARE", L"Classes"};
  path.insert(path.end(), classes_path.begin(), classes_path.end());
  return Redirected(RegistryRoot::kLocalMachine, std::move(path), access);
}

// Builds the name that InjectedFault and MachineChange receive. Example: kUsers with
// {"Name","Sub"} gives "HKU\\Name\\Sub"; any root other than HKLM or HKU is written as HKCU.
std::wstring FaultPath(RegistryRoot root, const std::vector<std::wstring>& path) {
  std::wstring text = root == RegistryRoot::kLocalMachine ? L"HKLM"
                      : root == RegistryRoot::kUsers      ? L"HKU"
                                                          : L"HKCU";
  for (const std::wstring& part : path) text += L"\\" + part;
  return text;
}

// Declared ahead of its definition because OpenClassesRoot and Open call each other.
Win32Error Open(RegistryRoot root, const std::wstring& sub_key, std::uint32_t access,
                bool create, RegistryKey* key);

// HKEY_CLASSES_ROOT: the user's key when it exists, else the machine's, which is also where a
// new key goes.
Win32Error OpenClassesRoot(const std::wstring& sub_key, std::uint32_t access, bool create,
                           RegistryKey* key) {
  // These checks repeat Open's own, because Open passes classes-root requests here before it
  // validates anything.
  if (!key) return kErrorInvalidParameter;
  if (!sub_key.empty() && sub_key[0] == L'\\') return kErrorInvalidParameter;
  std::vector<std::wstring> classes_path = SplitKey(sub_key);
  std::vector<std::wstring> user_path = UserClassesPath(classes_path);
  // Only the existence of the user's key matters here; the error code serves as a flag and picks
  // the route.
  bool user_key = sim::internal::ReadRegistry([&](RegistryTree& tree) {
                    return tree.Find(RegistryRoot::kCurrentUser, user_path) ? kErrorSuccess
                                                                            : kErrorFileNotFound;
                  }) == kErrorSuccess;
  // The machine route passes text rather than parts, so Open splits the sub-key and applies 32-bit
  // redirection to SOFTWARE\Classes itself.
  Win32Error error =
      user_key ? Open(RegistryRoot::kCurrentUser, Joined(user_path), access, create, key)
               : Open(RegistryRoot::kLocalMachine,
                      L"SOFTWARE\\Classes" + (sub_key.empty() ? L"" : L"\\" + sub_key), access,
                      create, key);
  if (error != kErrorSuccess) return error;
  // On success Open has just adopted a handle to a RegistryKeyObject, so the get finds that type.
  auto object = std::get<std::shared_ptr<RegistryKeyObject>>(sim::internal::FindHandle(key->Get()));
  // Marks the handle so that SubKeyNames merges the user's and the machine's classes under
  // classes_path.
  object->classes_root = true;
  object->classes_path = std::move(classes_path);
  return kErrorSuccess;
}

// A standard user may read HKLM and other users' hives but not change them.
bool MayChange(RegistryRoot root) {
  return root == RegistryRoot::kCurrentUser || sim::internal::Config()->elevated;
}

// Hives hang directly below HKLM and HKU; nothing else can be created or deleted there.
bool IsHive(RegistryRoot root, const std::vector<std::wstring>& path) {
  // Example: HKLM {"SOFTWARE"} is a hive, while HKLM {"SOFTWARE","X"} is not.
  return (root == RegistryRoot::kLocalMachine || root == RegistryRoot::kUsers) && path.size() == 1;
}

// The name of HKEY_USERS's hive that is the machine's user's, loaded by RegLoadKeyW; empty when
// the name is not one.
std::wstring NamedUserHive(const std::wstring& name) {
  // Stays empty both when no hive is loaded under the name and when the hive under that name
  // belongs to another SID.
  std::wstring found;
  sim::internal::ReadRegistry([&](RegistryTree& tree) {
    const sim::internal::NamedHive* hive = tree.NamedHiveOf(name);
    if (hive && sim::internal::EqualsIgnoringCase(hive->sid, sim::internal::UserSid())) {
      found = hive->name;
    }
    return kErrorSuccess;
  });
  return found;
}

// The registry stores the machine's user's hive as HKEY_CURRENT_USER and every other loaded hive
// below HKEY_USERS: the process's HKEY_CURRENT_USER is its token's user's hive, and HKEY_USERS
// names the machine's user's hive by their SID while they are signed in, and by the name it was
// loaded under by RegLoadKeyW while it is loaded so.
void ToStoredHive(RegistryRoot* root, std::vector<std::wstring>* path, std::wstring* loaded_as) {
  // A LocalSystem process's HKCU is stored as HKU\<kLocalSystemSid>, below kUsers like any other
  // hive.
  if (*root == RegistryRoot::kCurrentUser && sim::internal::Config()->local_system) {
    *root = RegistryRoot::kUsers;
    path->insert(path->begin(), kLocalSystemSid);
    return;
  }
  // Only HKU paths are remapped, and only when their first part is the user's SID or a name given
  // to RegLoadKeyW; all others stay below kUsers.
  if (*root != RegistryRoot::kUsers || path->empty()) return;
  if (sim::internal::EqualsIgnoringCase((*path)[0], sim::internal::UserSid())) {
    if (!sim::internal::UserHiveLoadedBySystem()) return;  // nothing is there
  } else {
    *loaded_as = NamedUserHive((*path)[0]);
    if (loaded_as->empty()) return;
  }
  *root = RegistryRoot::kCurrentUser;
  // Drops the hive name: kUsers {<user SID>,"Software"} becomes kCurrentUser {"Software"}.
  path->erase(path->begin());
}

// LocalSystem's hive is always loaded; the sim keeps it only once something is written there.
bool LoadedHive(RegistryTree& tree, const std::vector<std::wstring>& path) {
  // Open calls this only after checking that path is not empty. LocalSystem's name counts as
  // loaded even without a node, so creating a key under it makes that hive.
  return tree.Find(RegistryRoot::kUsers, {path[0]}) ||
         sim::internal::EqualsIgnoringCase(path[0], kLocalSystemSid);
}

Win32Error Open(RegistryRoot root, const std::wstring& sub_key, std::uint32_t access,
                bool create, RegistryKey* key) {
  // This branch runs before any validation, so OpenClassesRoot validates the request itself.
  if (root == RegistryRoot::kClassesRoot) return OpenClassesRoot(sub_key, access, create, key);
  if (!key) return kErrorInvalidParameter;
  if (!sub_key.empty() && sub_key[0] == L'\\') return kErrorInvalidParameter;
  // Redirection runs first and changes only kLocalMachine paths, which ToStoredHive leaves alone.
  std::vector<std::wstring> path = Redirected(root, SplitKey(sub_key), access);
  std::wstring loaded_as;
  ToStoredHive(&root, &path, &loaded_as);
  // Faults are matched against the stored root and path, so a LocalSystem HKCU key shows up as
  // HKU\<sid>\….
  Win32Error error = sim::internal::InjectedFault(create ? "reg_create" : "reg_open",
                                                  FaultPath(root, path));
  if (error != kErrorSuccess) return error;
  // Windows looks the key up before it checks the access: a missing key is not found, whoever
  // asks.
  const bool refused = (access & kWriteAccess) && !MayChange(root);
  // Unlike an open, a refused create is denied before any lookup, whether or not the key exists.
  if (refused && create) return kErrorAccessDenied;
  // The object is built up front, and the find callback fills in key_id; the object is handed out
  // only on success.
  auto object = std::make_shared<RegistryKeyObject>();
  object->root = root;
  object->access = access;
  auto find = [&](RegistryTree& tree) -> Win32Error {
    RegistryNode* node = tree.Find(root, path);
    if (!node) return kErrorFileNotFound;
    // key_id records which node this handle means, so a key later recreated at the same path is
    // not mistaken for this one.
    object->key_id = node->id;
    return kErrorSuccess;
  };
  // A create first does a read-only lookup, so an existing key is opened without entering
  // ChangeRegistry.
  if (create) {
    error = sim::internal::ReadRegistry(find);
    if (error == kErrorFileNotFound) {
      // A new key is refused when the root may not be changed, or when it would be a new top-level
      // hive under HKLM.
      if (!MayChange(root) || (IsHive(root, path) && root == RegistryRoot::kLocalMachine)) {
        return kErrorAccessDenied;
      }
      sim::internal::MachineChange("reg_create", FaultPath(root, path));
      error = sim::internal::ChangeRegistry([&](RegistryTree& tree, bool* changed) {
        // Checked again inside the change: HKLM's first part must already exist, so new keys only
        // extend existing hives.
        if (root == RegistryRoot::kLocalMachine && !tree.Find(root, {path[0]})) {
          return kErrorAccessDenied;
        }
        // Under HKU the first part must be a loaded hive, and HKU itself (an empty path) cannot be
        // created.
        if (root == RegistryRoot::kUsers && (path.empty() || !LoadedHive(tree, path))) {
          return kErrorAccessDenied;
        }
        *changed = !tree.Find(root, path);
        // Create returns the node for the path whether it is new or already there; *changed stays
        // false when the key appeared after the earlier lookup.
        object->key_id = tree.Create(root, path)->id;
        return kErrorSuccess;
      });
    }
  } else {
    error = sim::internal::ReadRegistry(find);
    // An open looks the key up first, so a missing key reports kErrorFileNotFound even to a caller
    // who would be refused.
    if (error == kErrorSuccess && refused) error = kErrorAccessDenied;
  }
  if (error != kErrorSuccess) return error;
  // The path and loaded_as are stored only on success. loaded_as lets RegUnLoadKeyW refuse while
  // handles into that hive are still open.
  object->path = std::move(path);
  object->loaded_as = std::move(loaded_as);
  key->Adopt(sim::internal::AddHandle(std::move(object)));
  return kErrorSuccess;
}

// Gives null both for an unknown handle and for a handle to another kind of object.
std::shared_ptr<RegistryKeyObject> KeyOf(const RegistryKey& key) {
  auto object = sim::internal::FindHandle(key.Get());
  auto* found = std::get_if<std::shared_ptr<RegistryKeyObject>>(&object);
  return found ? *found : nullptr;
}

// The node of an open key, or null when the key was deleted since it was opened.
RegistryNode* NodeOf(RegistryTree& tree, const RegistryKeyObject& key) {
  // Example: when a key is opened, deleted and then created again at the same path, the new node's
  // id differs, so the old handle gets null.
  RegistryNode* node = tree.Find(key.root, key.path);
  return node && node->id == key.key_id ? node : nullptr;
}

// A null value name means the unnamed default value, stored under an empty name.
std::wstring ValueName(const wchar_t* value_name) { return value_name ? value_name : L""; }

// The key's sub-key names in the registry's order (by folded name); through HKEY_CLASSES_ROOT
// those of the user's and the machine's classes together, the user's spelling first.
Win32Error SubKeyNames(const RegistryKeyObject& key, std::vector<std::wstring>* names) {
  // The handle's own key must still exist, even through HKEY_CLASSES_ROOT, where the names come
  // from both views.
  return sim::internal::ReadRegistry([&](RegistryTree& tree) {
    RegistryNode* node = NodeOf(tree, key);
    if (!node) return kErrorKeyDeleted;
    std::map<std::wstring, std::wstring> merged;
    auto add = [&](const RegistryNode* from) {
      if (!from) return;
      // std::map orders the names by their folded form, and emplace keeps the first spelling
      // added. The user's keys are added first, so the user's "Foo" wins over the machine's "FOO".
      for (const auto& [folded, child] : from->children) merged.emplace(folded, child->name);
    };
    if (key.classes_root) {
      // The machine path is built with the handle's access, so a 32-bit view merges the
      // WOW6432Node classes.
      add(tree.Find(RegistryRoot::kCurrentUser, UserClassesPath(key.classes_path)));
      add(tree.Find(RegistryRoot::kLocalMachine, MachineClassesPath(key.classes_path, key.access)));
    } else {
      add(node);
    }
    names->clear();
    for (auto& [folded, name] : merged) names->push_back(std::move(name));
    return kErrorSuccess;
  });
}

}  // namespace

Win32Error RegCreateKeyExW(RegistryRoot root, const std::wstring& sub_key, std::uint32_t access,
                           RegistryKey* key) {
  return Open(root, sub_key, access, true, key);
}

Win32Error RegOpenKeyExW(RegistryRoot root, const std::wstring& sub_key, std::uint32_t access,
                         RegistryKey* key) {
  return Open(root, sub_key, access, false, key);
}

Win32Error RegSetValueExW(const RegistryKey& key, const wchar_t* value_name, std::uint32_t type,
                          const std::uint8_t* data, std::uint32_t size) {
  auto object = KeyOf(key);
  if (!object) return kErrorInvalidHandle;
  // The rights checked are those requested when the handle was opened.
  if (!(object->access & kKeySetValue)) return kErrorAccessDenied;
  // Null data is accepted only with size 0, which stores an empty value.
  if (!data && size > 0) return kErrorInvalidParameter;
  Win32Error error =
      sim::internal::InjectedFault("reg_set", FaultPath(object->root, object->path));
  if (error != kErrorSuccess) return error;
  std::wstring name = ValueName(value_name);
  return sim::internal::ChangeRegistry([&](RegistryTree& tree, bool* changed) {
    RegistryNode* node = NodeOf(tree, *object);
    if (!node) return kErrorKeyDeleted;
    // The bytes are copied into a new vector inside the change, so the caller's buffer is not
    // kept.
    tree.SetValue(object->root, object->path, node,
                  RegistryValue{name, type, std::vector<std::uint8_t>(data, data + size)});
    *changed = true;
    return kErrorSuccess;
  });
}

Win32Error RegQueryValueExW(const RegistryKey& key, const wchar_t* value_name, std::uint32_t* type,
                            std::uint8_t* data, std::uint32_t* size) {
  auto object = KeyOf(key);
  if (!object) return kErrorInvalidHandle;
  if (!(object->access & kKeyQueryValue)) return kErrorAccessDenied;
  // data without size is invalid, while size without data asks only for the length needed.
  if (data && !size) return kErrorInvalidParameter;
  Win32Error error =
      sim::internal::InjectedFault("reg_query", FaultPath(object->root, object->path));
  if (error != kErrorSuccess) return error;
  std::wstring name = ValueName(value_name);
  return sim::internal::ReadRegistry([&](RegistryTree& tree) {
    RegistryNode* node = NodeOf(tree, *object);
    if (!node) return kErrorKeyDeleted;
    RegistryValue* value = node->FindValue(name);
    if (!value) return kErrorFileNotFound;
    if (type) *type = value->type;
    std::uint32_t needed = static_cast<std::uint32_t>(value->data.size());
    Win32Error result = kErrorSuccess;
    if (data) {
      // When the buffer is too small nothing is copied. Example: a 10-byte value with *size 4
      // gives kErrorMoreData and sets *size to 10.
      if (*size < needed) {
        result = kErrorMoreData;
      } else if (needed > 0) {
        std::memcpy(data, value->data.data(), needed);
      }
    }
    if (size) *size = needed;
    return result;
  });
}

// Every change is saved to registry.txt before the call that made it returns.
Win32Error RegFlushKey(const RegistryKey& key) {
  auto object = KeyOf(key);
  if (!object) return kErrorInvalidHandle;
  // The tree is not touched and the handle's access is not checked; only the key's path is passed
  // on.
  sim::internal::RegistryFlushChange(FaultPath(object->root, object->path));
  return kErrorSuccess;
}

Win32Error RegDeleteValueW(const RegistryKey& key, const wchar_t* value_name) {
  auto object = KeyOf(key);
  if (!object) return kErrorInvalidHandle;
  if (!(object->access & kKeySetValue)) return kErrorAccessDenied;
  Win32Error error =
      sim::internal::InjectedFault("reg_delete_value", FaultPath(object->root, object->path));
  if (error != kErrorSuccess) return error;
  std::wstring name = ValueName(value_name);
  return sim::internal::ChangeRegistry([&](RegistryTree& tree, bool* changed) {
    RegistryNode* node = NodeOf(tree, *object);
    if (!node) return kErrorKeyDeleted;
    // A value that does not exist gives kErrorFileNotFound and leaves *changed false.
    if (!tree.DeleteValue(object->root, object->path, node, name)) return kErrorFileNotFound;
    *changed = true;
    return kErrorSuccess;
  });
}

Win32Error RegEnumValueW(const RegistryKey& key, std::uint32_t index, std::wstring* value_name,
                         std::uint32_t* type) {
  auto object = KeyOf(key);
  if (!object) return kErrorInvalidHandle;
  if (!(object->access & kKeyQueryValue)) return kErrorAccessDenied;
  return sim::internal::ReadRegistry([&](RegistryTree& tree) {
    RegistryNode* node = NodeOf(tree, *object);
    if (!node) return kErrorKeyDeleted;
    // The index runs through the node's stored value order, and past the end it gives
    // kErrorNoMoreItems.
    if (index >= node->values.size()) return kErrorNoMoreItems;
    if (value_name) *value_name = node->values[index].name;
    if (type) *type = node->values[index].type;
    return kErrorSuccess;
  });
}

Win32Error RegQueryInfoKeyW(const RegistryKey& key, std::uint32_t* sub_key_count,
                            std::uint32_t* max_sub_key_length) {
  auto object = KeyOf(key);
  if (!object) return kErrorInvalidHandle;
  if (!(object->access & kKeyQueryValue)) return kErrorAccessDenied;
  std::vector<std::wstring> names;
  Win32Error error = SubKeyNames(*object, &names);
  if (error != kErrorSuccess) return error;
  std::size_t longest = 0;
  // Lengths are counted in characters without a terminator. Example: the names "ab" and "xyz" give
  // a count of 2 and a longest length of 3.
  for (const std::wstring& name : names) longest = std::max(longest, name.size());
  if (sub_key_count) *sub_key_count = static_cast<std::uint32_t>(names.size());
  if (max_sub_key_length) *max_sub_key_length = static_cast<std::uint32_t>(longest);
  return kErrorSuccess;
}

Win32Error RegEnumKeyExW(const RegistryKey& key, std::uint32_t index, std::uint32_t buffer_length,
                         std::wstring* name) {
  auto object = KeyOf(key);
  if (!object) return kErrorInvalidHandle;
  if (!(object->access & kKeyEnumerateSubKeys)) return kErrorAccessDenied;
  std::vector<std::wstring> names;
  Win32Error error = SubKeyNames(*object, &names);
  if (error != kErrorSuccess) return error;
  if (index >= names.size()) return kErrorNoMoreItems;
  // buffer_length must include room for the terminating null. A 5-character name needs at least 6,
  // otherwise the call gives kErrorMoreData and leaves *name unchanged.
  if (names[index].size() + 1 > buffer_length) return kErrorMoreData;
  if (name) *name = names[index];
  return kErrorSuccess;
}

Win32Error RegDeleteTreeW(const RegistryKey& key, const std::wstring& sub_key) {
  auto object = KeyOf(key);
  if (!object) return kErrorInvalidHandle;
  // The sub-key is appended to the handle's path without 32-bit redirection, unlike in
  // RegDeleteKeyExW.
  std::vector<std::wstring> relative = SplitKey(sub_key);
  std::vector<std::wstring> full = object->path;
  full.insert(full.end(), relative.begin(), relative.end());
  Win32Error error = sim::internal::InjectedFault("reg_delete_tree", FaultPath(object->root, full));
  if (error != kErrorSuccess) return error;
  // The fault check comes before the rights check, and only the root is checked here, not the
  // handle's access bits.
  if (!MayChange(object->root)) return kErrorAccessDenied;
  return sim::internal::ChangeRegistry([&](RegistryTree& tree, bool* changed) {
    RegistryNode* node = NodeOf(tree, *object);
    if (!node) return kErrorKeyDeleted;
    if (relative.empty()) {
      // Without a sub-key the key itself stays, emptied of values and sub-keys.
      *changed = !node->values.empty() || !node->children.empty();
      tree.Empty(object->root, object->path, node);
      return kErrorSuccess;
    }
    RegistryNode* parent = node;
    // Walks every part except the last, so a missing key along the way reports kErrorFileNotFound.
    for (size_t i = 0; i + 1 < relative.size(); ++i) {
      parent = parent->FindChild(relative[i]);
      if (!parent) return kErrorFileNotFound;
    }
    if (!parent->FindChild(relative.back())) return kErrorFileNotFound;
    // The check uses the full path, so a hive directly under HKLM or HKU cannot be deleted through
    // a handle on its root.
    if (IsHive(object->root, full)) return kErrorAccessDenied;
    tree.DeleteKey(object->root, full);
    *changed = true;
    return kErrorSuccess;
  });
}

Win32Error RegDeleteKeyExW(const RegistryKey& key, const std::wstring& sub_key,
                           std::uint32_t view) {
  auto object = KeyOf(key);
  if (!object) return kErrorInvalidHandle;
  std::vector<std::wstring> relative = SplitKey(sub_key);
  if (relative.empty()) return kErrorInvalidParameter;
  std::vector<std::wstring> full = object->path;
  full.insert(full.end(), relative.begin(), relative.end());
  // The view flag redirects the full path. Example: a handle on HKLM itself with "SOFTWARE\\Foo"
  // and kKeyWow64_32Key deletes SOFTWARE\WOW6432Node\Foo.
  full = Redirected(object->root, std::move(full), view);
  Win32Error error = sim::internal::InjectedFault("reg_delete_key", FaultPath(object->root, full));
  if (error != kErrorSuccess) return error;
  if (!MayChange(object->root)) return kErrorAccessDenied;
  return sim::internal::ChangeRegistry([&](RegistryTree& tree, bool* changed) {
    // The open key must still exist; the parent is then looked up from the full path directly.
    if (!NodeOf(tree, *object)) return kErrorKeyDeleted;
    RegistryNode* parent = tree.Find(object->root, {full.begin(), full.end() - 1});
    if (!parent) return kErrorFileNotFound;
    RegistryNode* doomed = parent->FindChild(full.back());
    if (!doomed) return kErrorFileNotFound;
    // Windows deletes only a leaf: a key with sub-keys is refused as a whole.
    if (!doomed->children.empty()) return kErrorAccessDenied;
    // Checked after the leaf test, so a hive with no sub-keys is still refused.
    if (IsHive(object->root, full)) return kErrorAccessDenied;
    tree.DeleteKey(object->root, full);
    *changed = true;
    return kErrorSuccess;
  });
}

Win32Error RegLoadKeyW(const std::wstring& name, const Path& file) {
  // The name becomes a single part under HKU, so an empty name or one containing a backslash is
  // refused.
  if (name.empty() || name.find(L'\\') != std::wstring::npos) return kErrorInvalidParameter;
  // A fault injected for the file is checked before the privilege check.
  if (Win32Error fault = sim::internal::InjectedFault("reg_load", file)) return fault;
  if (!sim::internal::HivePrivilegesEnabled()) return kErrorPrivilegeNotHeld;
  std::wstring sid;
  // ReadHiveFile supplies the SID the file names, and any error it reports is returned unchanged.
  if (Win32Error error = sim::internal::ReadHiveFile(file, &sid)) return error;
  // The machine keeps one user's hive: a file naming any other holds none it could load.
  if (!sim::internal::EqualsIgnoringCase(sid, sim::internal::UserSid())) return kErrorBadDb;
  return sim::internal::ChangeRegistry([&](RegistryTree& tree, bool* changed) {
    // A name is taken when it is already a loaded name, an existing HKU child, LocalSystem's SID
    // or the user's SID.
    const bool name_taken = tree.NamedHiveOf(name) || tree.users.FindChild(name) ||
                            sim::internal::EqualsIgnoringCase(name, kLocalSystemSid) ||
                            sim::internal::EqualsIgnoringCase(name, sim::internal::UserSid());
    if (name_taken) return kErrorAlreadyExists;
    // The user's hive can be loaded only once: an earlier load under another name, or the system's
    // own load, gives kErrorSharingViolation.
    for (const sim::internal::NamedHive& loaded : tree.named_hives) {
      if (sim::internal::EqualsIgnoringCase(loaded.sid, sid)) return kErrorSharingViolation;
    }
    if (sim::internal::UserHiveLoadedBySystem()) return kErrorSharingViolation;
    // Loading only records the name and the SID; ToStoredHive then maps HKU\<name> onto the HKCU
    // store.
    tree.named_hives.push_back({name, sid});
    *changed = true;
    return kErrorSuccess;
  });
}

Win32Error RegUnLoadKeyW(const std::wstring& name) {
  if (Win32Error fault = sim::internal::InjectedFault("reg_unload", name)) return fault;
  if (!sim::internal::HivePrivilegesEnabled()) return kErrorPrivilegeNotHeld;
  // Any open handle reached through this name blocks the unload; names are compared ignoring case.
  for (const auto& key : sim::internal::OpenRegistryKeys()) {
    if (sim::internal::EqualsIgnoringCase(key->loaded_as, name)) return kErrorAccessDenied;
  }
  return sim::internal::ChangeRegistry([&](RegistryTree& tree, bool* changed) {
    const sim::internal::NamedHive* hive = tree.NamedHiveOf(name);
    if (!hive) return kErrorFileNotFound;
    // The found entry is erased by its offset within named_hives.
    tree.named_hives.erase(tree.named_hives.begin() + (hive - tree.named_hives.data()));
    *changed = true;
    return kErrorSuccess;
  });
}

}  // namespace platform
