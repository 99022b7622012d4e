/*
 * Wraps the platform registry calls so that every open and create first passes through HiveRootOf,
 * which may replace both the root and the sub-key, and every access mask carries the view that
 * ViewMaskOf derives from the root. Writes go through WriteRegistryValue: create or open the key,
 * set the value, optionally flush it, and log a "REGISTRY FAILURE" line that names the step that
 * failed. Reads open the key with query access and accept a value only when its type and size
 * match. Deletes split the path at its last backslash, open the parent, and remove the last part
 * from it; a key or value that is already absent counts as deleted.
 */
#include "base/registry_access.h"

#include <vector>

#include "base/install_log.h"
#include "base/text.h"
#include "base/user_hive.h"

namespace vellmora {

// sub_key is taken by value because HiveRootOf receives its address and may rewrite it together
// with the root.
platform::Win32Error OpenRegistryKey(RegistryRoot root, std::wstring sub_key,
                                     std::uint32_t access, platform::RegistryKey* key) {
  root = HiveRootOf(root, &sub_key);
  return platform::RegOpenKeyExW(root, sub_key, access, key);
}

platform::Win32Error CreateRegistryKey(RegistryRoot root, std::wstring sub_key,
                                       std::uint32_t access, platform::RegistryKey* key) {
  root = HiveRootOf(root, &sub_key);
  return platform::RegCreateKeyExW(root, sub_key, access, key);
}

namespace {

using platform::RegistryKey;
using platform::Win32Error;

// kClassesRoot, and any value outside the enumeration, are logged as "OTHER".
const char* RootLabel(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::kLocalMachine:
      return "HKLM";
    case RegistryRoot::kCurrentUser:
      return "HKCU";
    case RegistryRoot::kUsers:
      return "HKU";
    case RegistryRoot::kClassesRoot:
      break;
  }
  return "OTHER";
}

// A null sub_key is logged as an empty key name, a null value name as "(Default)", and the error
// as a signed decimal.
void WriteRegistryFailure(const char* action, RegistryRoot root, const wchar_t* sub_key,
                          const wchar_t* value_name, Win32Error error) {
  std::string line = "REGISTRY FAILURE: action=";
  line += action;
  line += ", root=";
  line += RootLabel(root);
  line += ", key=" + ToUtf8(sub_key ? sub_key : L"");
  line += ", value=" + (value_name ? ToUtf8(value_name) : std::string("(Default)"));
  line += ", win32Error=" + std::to_string(static_cast<std::int32_t>(error)) + ".";
  WriteDiagnostic(line);
}

// The create step opens an existing key or makes a new one, so a write never fails only because
// the key was missing.
bool WriteRegistryValue(RegistryRoot root, const wchar_t* sub_key, const wchar_t* value_name,
                        std::uint32_t type, const std::vector<std::uint8_t>& data,
                        const char* create_action, const char* set_action,
                        bool flush = false) {
  const std::uint32_t view = ViewMaskOf(root);
  RegistryKey key;
  Win32Error error = CreateRegistryKey(root, sub_key ? sub_key : L"",
                                               platform::kKeySetValue | view, &key);
  if (error != platform::kErrorSuccess) {
    WriteRegistryFailure(create_action, root, sub_key, value_name, error);
    return false;
  }
  error = platform::RegSetValueExW(key, value_name, type, data.data(),
                                   static_cast<std::uint32_t>(data.size()));
  if (error != platform::kErrorSuccess) {
    WriteRegistryFailure(set_action, root, sub_key, value_name, error);
    return false;
  }
  // When the flush fails, the value has already been set, so false here does not mean the registry
  // is unchanged.
  if (flush && (error = platform::RegFlushKey(key)) != platform::kErrorSuccess) {
    WriteRegistryFailure("flush", root, sub_key, value_name, error);
    return false;
  }
  return true;
}

// A null sub_key is passed as an empty string, so the root itself, as mapped by HiveRootOf, is
// opened.
bool OpenForQuery(RegistryRoot root, const wchar_t* sub_key, std::uint32_t view,
                  RegistryKey* key) {
  return OpenRegistryKey(root, sub_key ? sub_key : L"", platform::kKeyQueryValue | view,
                                 key) == platform::kErrorSuccess;
}

bool ReadStringInView(RegistryRoot root, const wchar_t* sub_key, const wchar_t* value_name,
                      std::wstring* out, std::uint32_t view) {
  RegistryKey key;
  if (!OpenForQuery(root, sub_key, view, &key)) return false;
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  // This first query passes no buffer and only fetches the type and byte size; a size of 0 or 1
  // cannot hold a single UTF-16 character and is rejected.
  if (platform::RegQueryValueExW(key, value_name, &type, nullptr, &size) !=
          platform::kErrorSuccess ||
      (type != platform::kRegSz && type != platform::kRegExpandSz) || size <= 1) {
    return false;
  }
  // Room for the stored bytes and a terminator that a careless writer may have left out.
  std::vector<std::uint8_t> buffer((size / 2 + 1) * 2, 0);
  // The size passed in is the first size, not the padded one, so the padding stays zero; a value
  // that grew between the two queries makes the second query fail, and the read returns false.
  std::uint32_t buffer_size = size;
  Win32Error error = platform::RegQueryValueExW(key, value_name, &type, buffer.data(), &buffer_size);
  key.Close();
  if (error != platform::kErrorSuccess) return false;
  std::wstring text = FromUtf16LeBytes(buffer.data(), buffer.size());
  // An empty result counts as a failed read, so *out is left as it was.
  if (text.empty()) return false;
  *out = std::move(text);
  return true;
}

// The parent of key_path opened with the rights a deletion below it needs, and the last part of
// the path; kErrorFileNotFound when the parent is missing, kErrorInvalidParameter for a path
// without a parent part or with an empty last part.
Win32Error OpenParentForDelete(RegistryRoot root, const std::wstring& key_path, std::uint32_t view,
                               RegistryKey* parent, std::wstring* name) {
  // Example: "SOFTWARE\Ostrevin\Vellmora" splits into the parent "SOFTWARE\Ostrevin" and the name
  // "Vellmora", while "Vellmora" and "SOFTWARE\" are rejected.
  const std::size_t split = key_path.rfind(L'\\');
  if (key_path.empty() || split == std::wstring::npos || split + 1 == key_path.size()) {
    return platform::kErrorInvalidParameter;
  }
  constexpr std::uint32_t kParentAccess = platform::kKeyQueryValue | platform::kKeySetValue |
                                          platform::kKeyCreateSubKey |
                                          platform::kKeyEnumerateSubKeys | platform::kKeyNotify |
                                          platform::kDelete | platform::kReadControl;
  const Win32Error error =
      OpenRegistryKey(root, key_path.substr(0, split), kParentAccess | view, parent);
  // Both not-found codes become one, so callers have a single code that means the key is absent.
  if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) {
    return platform::kErrorFileNotFound;
  }
  *name = key_path.substr(split + 1);
  return error;
}

// Any failed open or info query reads as having no sub-keys.
bool RegistryKeyHasSubKeys(RegistryRoot root, const std::wstring& key_path) {
  RegistryKey key;
  std::uint32_t sub_keys = 0;
  return OpenRegistryKey(root, key_path, platform::kKeyQueryValue | ViewMaskOf(root),
                                 &key) == platform::kErrorSuccess &&
         platform::RegQueryInfoKeyW(key, &sub_keys, nullptr) == platform::kErrorSuccess &&
         sub_keys != 0;
}

}  // namespace

std::uint32_t ViewMaskOf(RegistryRoot root) {
  // HKCU gets no view flag; HKLM, HKU and HKCR all get the 64-bit view.
  return root == RegistryRoot::kCurrentUser ? 0 : platform::kKeyWow64_64Key;
}

bool WriteRegistryString(RegistryRoot root, const wchar_t* sub_key, const wchar_t* value_name,
                         const std::wstring& text) {
  return WriteRegistryValue(root, sub_key, value_name, platform::kRegSz,
                            ToUtf16LeBytes(text, true), "create/open string",
                            "set string");
}

bool WriteRegistryStringFlushed(RegistryRoot root, const wchar_t* sub_key,
                                const wchar_t* value_name, const std::wstring& text) {
  return WriteRegistryValue(root, sub_key, value_name, platform::kRegSz,
                            ToUtf16LeBytes(text, true), "create/open string", "set string", true);
}

bool WriteRegistryDword(RegistryRoot root, const wchar_t* sub_key, const wchar_t* value_name,
                        std::uint32_t value) {
  // Stored little-endian: 0x00000102 becomes the bytes 02 01 00 00.
  std::vector<std::uint8_t> data = {
      static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF),
      static_cast<std::uint8_t>((value >> 16) & 0xFF),
      static_cast<std::uint8_t>((value >> 24) & 0xFF)};
  return WriteRegistryValue(root, sub_key, value_name, platform::kRegDword, data,
                            "create/open DWORD", "set DWORD");
}

bool DeleteRegistryValue(RegistryRoot root, const wchar_t* sub_key, const wchar_t* value_name) {
  RegistryKey key;
  Win32Error error =
      OpenRegistryKey(root, sub_key ? sub_key : L"",
                              platform::kKeySetValue | ViewMaskOf(root), &key);
  // A missing key means the value is already gone, which is the result the caller wants.
  if (error == platform::kErrorFileNotFound) return true;
  if (error != platform::kErrorSuccess) {
    WriteRegistryFailure("open for delete", root, sub_key, value_name, error);
    return false;
  }
  error = platform::RegDeleteValueW(key, value_name);
  key.Close();
  // A value that is already missing counts as deleted, the same as a missing key.
  if (error == platform::kErrorSuccess || error == platform::kErrorFileNotFound) return true;
  WriteRegistryFailure("delete value", root, sub_key, value_name, error);
  return false;
}

bool ReadRegistryString(RegistryRoot root, const wchar_t* sub_key, const wchar_t* value_name,
                        std::wstring* out) {
  return ReadStringInView(root, sub_key, value_name, out, ViewMaskOf(root));
}

// The only read that does not take its view from the root.
bool ReadRegistryString32BitView(const wchar_t* sub_key, const wchar_t* value_name,
                                 std::wstring* out) {
  return ReadStringInView(RegistryRoot::kLocalMachine, sub_key, value_name, out,
                          platform::kKeyWow64_32Key);
}

bool ReadRegistryDword(RegistryRoot root, const wchar_t* sub_key, const wchar_t* value_name,
                       std::uint32_t* out) {
  RegistryKey key;
  if (!OpenForQuery(root, sub_key, ViewMaskOf(root), &key)) return false;
  // The size starts at 4, so a larger stored value fails the query, and a smaller one fails the
  // size check.
  std::uint8_t data[4] = {};
  std::uint32_t type = 0;
  std::uint32_t size = sizeof data;
  Win32Error error = platform::RegQueryValueExW(key, value_name, &type, data, &size);
  key.Close();
  if (error != platform::kErrorSuccess || type != platform::kRegDword || size != 4) return false;
  *out = static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
         (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
  return true;
}

platform::Win32Error DeleteRegistryTree(RegistryRoot root, const std::wstring& key_path) {
  return DeleteRegistryTreeInView(root, key_path, ViewMaskOf(root));
}

platform::Win32Error DeleteRegistryTreeInView(RegistryRoot root, const std::wstring& key_path,
                                              std::uint32_t view) {
  RegistryKey parent;
  std::wstring name;
  Win32Error error = OpenParentForDelete(root, key_path, view, &parent, &name);
  // RegDeleteTreeW removes the named key together with all of its sub-keys and values; a parent
  // that could not be opened skips it and keeps the parent's error.
  if (error == platform::kErrorSuccess) error = platform::RegDeleteTreeW(parent, name);
  if (error != platform::kErrorSuccess && error != platform::kErrorFileNotFound) {
    WriteRegistryFailure("delete tree", root, key_path.c_str(), nullptr, error);
  }
  return error;
}

platform::Win32Error DeleteRegistryKeyIfEmpty(RegistryRoot root, const std::wstring& key_path) {
  const std::uint32_t view = ViewMaskOf(root);
  Win32Error error = platform::kErrorSuccess;
  {
    RegistryKey key;
    // The emptiness check opens the key with query access only; deletion rights are requested from
    // the parent afterwards.
    error = OpenRegistryKey(root, key_path, platform::kKeyQueryValue | view, &key);
    if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) {
      return platform::kErrorFileNotFound;
    }
    std::uint32_t sub_keys = 0;
    std::wstring value_name;
    std::uint32_t type = 0;
    if (error == platform::kErrorSuccess) {
      error = platform::RegQueryInfoKeyW(key, &sub_keys, nullptr);
    }
    if (error == platform::kErrorSuccess) {
      error = platform::RegEnumValueW(key, 0, &value_name, &type);
      // A value found at index 0, or a nonzero sub-key count, makes the key non-empty; this result
      // is returned without logging, because keeping the key is not a failure.
      if (error == platform::kErrorSuccess || sub_keys != 0) return platform::kErrorDirNotEmpty;
      // No item at index 0 means the key has no values; any other enumeration error stays set and
      // is logged below.
      if (error == platform::kErrorNoMoreItems) error = platform::kErrorSuccess;
    }
  }
  RegistryKey parent;
  std::wstring name;
  if (error == platform::kErrorSuccess) {
    error = OpenParentForDelete(root, key_path, view, &parent, &name);
  }
  // RegDeleteKeyExW uses the same view as the emptiness check and removes only a key that has no
  // sub-keys.
  if (error == platform::kErrorSuccess) error = platform::RegDeleteKeyExW(parent, name, view);
  // A sub-key that appeared since the look is refused as access denied: the key is not empty.
  if (error == platform::kErrorAccessDenied && RegistryKeyHasSubKeys(root, key_path)) {
    return platform::kErrorDirNotEmpty;
  }
  if (error != platform::kErrorSuccess && error != platform::kErrorFileNotFound) {
    WriteRegistryFailure("delete empty key", root, key_path.c_str(), nullptr, error);
  }
  return error;
}

bool RegistryStringEquals(RegistryRoot root, const wchar_t* sub_key, const wchar_t* value_name,
                          const std::wstring& expected) {
  return RegistryStringEqualsInView(root, sub_key, value_name, expected, ViewMaskOf(root));
}

bool ReadRegistryStringInView(RegistryRoot root, const wchar_t* sub_key, const wchar_t* value_name,
                              std::wstring* out, std::uint32_t view) {
  return ReadStringInView(root, sub_key, value_name, out, view);
}

bool RegistryStringEqualsInView(RegistryRoot root, const wchar_t* sub_key,
                                const wchar_t* value_name, const std::wstring& expected,
                                std::uint32_t view) {
  std::wstring stored;
  return ReadStringInView(root, sub_key, value_name, &stored, view) &&
         EqualsIgnoringCase(stored, expected);
}

// Every result other than the two not-found codes, access denied included, counts as present.
bool RegistryKeyPresent(RegistryRoot root, const wchar_t* sub_key) {
  RegistryKey key;
  const platform::Win32Error error =
      OpenRegistryKey(root, sub_key, platform::kKeyQueryValue | ViewMaskOf(root), &key);
  return error != platform::kErrorFileNotFound && error != platform::kErrorPathNotFound;
}

// Unlike RegistryKeyPresent, this treats any failure to open the key for reading as absent, not
// only a missing key.
bool RegistryKeyAbsentOrStringEquals(RegistryRoot root, const wchar_t* sub_key,
                                     const wchar_t* value_name, const std::wstring& expected) {
  {
    RegistryKey key;
    // The key is opened only to test whether it can be read, and it goes out of scope before
    // RegistryStringEquals opens it again for the comparison.
    if (!OpenForQuery(root, sub_key, ViewMaskOf(root), &key)) return true;
  }
  return RegistryStringEquals(root, sub_key, value_name, expected);
}

}  // namespace vellmora
