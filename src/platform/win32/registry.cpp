/*
 * Wraps registry calls over a RegistryRoot or an opened RegistryKey, handing newly opened keys to
 * RegistryKey::Adopt. The registry functions return their error code directly rather than setting
 * the last error, so each LSTATUS is cast to Win32Error unchanged. Enumeration is by index, with
 * the name buffer sized by the caller or fixed at the maximum length of a value name.
 */
#include <windows.h>

#include "platform/registry.h"

namespace platform {
namespace {

// A value outside the switch falls back to HKEY_CURRENT_USER.
HKEY RootKey(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::kLocalMachine:
      return HKEY_LOCAL_MACHINE;
    case RegistryRoot::kCurrentUser:
      return HKEY_CURRENT_USER;
    case RegistryRoot::kClassesRoot:
      return HKEY_CLASSES_ROOT;
    case RegistryRoot::kUsers:
      return HKEY_USERS;
  }
  return HKEY_CURRENT_USER;
}

HKEY KeyOf(const RegistryKey& key) { return reinterpret_cast<HKEY>(key.Get()); }

}  // namespace

// Opens the key if it exists and creates it otherwise; the key is non-volatile, so it persists,
// and whether it was created is not reported.
Win32Error RegCreateKeyExW(RegistryRoot root, const std::wstring& sub_key, std::uint32_t access,
                           RegistryKey* key) {
  HKEY opened = nullptr;
  LSTATUS status = ::RegCreateKeyExW(RootKey(root), sub_key.c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, access, nullptr, &opened, nullptr);
  // On failure *key is left as it was.
  if (status != ERROR_SUCCESS) return static_cast<Win32Error>(status);
  key->Adopt(reinterpret_cast<std::intptr_t>(opened));
  return kErrorSuccess;
}

Win32Error RegOpenKeyExW(RegistryRoot root, const std::wstring& sub_key, std::uint32_t access,
                         RegistryKey* key) {
  HKEY opened = nullptr;
  LSTATUS status = ::RegOpenKeyExW(RootKey(root), sub_key.c_str(), 0, access, &opened);
  if (status != ERROR_SUCCESS) return static_cast<Win32Error>(status);
  key->Adopt(reinterpret_cast<std::intptr_t>(opened));
  return kErrorSuccess;
}

Win32Error RegSetValueExW(const RegistryKey& key, const wchar_t* value_name, std::uint32_t type,
                          const std::uint8_t* data, std::uint32_t size) {
  return static_cast<Win32Error>(::RegSetValueExW(KeyOf(key), value_name, 0, type, data, size));
}

Win32Error RegFlushKey(const RegistryKey& key) {
  return static_cast<Win32Error>(::RegFlushKey(KeyOf(key)));
}

// *size is the buffer capacity in bytes on entry and the value's length on return; with data null,
// it returns only the size needed.
Win32Error RegQueryValueExW(const RegistryKey& key, const wchar_t* value_name, std::uint32_t* type,
                            std::uint8_t* data, std::uint32_t* size) {
  DWORD value_type = REG_NONE;
  DWORD value_size = size ? *size : 0;
  LSTATUS status = ::RegQueryValueExW(KeyOf(key), value_name, nullptr, &value_type, data,
                                      size ? &value_size : nullptr);
  // Windows reports the type and the needed size with ERROR_MORE_DATA as well.
  if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    // Copied only on success or ERROR_MORE_DATA, so other failures leave *type and *size as they
    // were.
    if (type) *type = value_type;
    if (size) *size = value_size;
  }
  return static_cast<Win32Error>(status);
}

Win32Error RegDeleteValueW(const RegistryKey& key, const wchar_t* value_name) {
  return static_cast<Win32Error>(::RegDeleteValueW(KeyOf(key), value_name));
}

Win32Error RegEnumValueW(const RegistryKey& key, std::uint32_t index, std::wstring* value_name,
                         std::uint32_t* type) {
  // Value names are at most 16383 characters.
  std::wstring name(16384, L'\0');
  // length goes in as the capacity in characters and comes back without the terminator, which is
  // why the string is resized to it.
  DWORD length = static_cast<DWORD>(name.size());
  DWORD value_type = REG_NONE;
  LSTATUS status = ::RegEnumValueW(KeyOf(key), index, name.data(), &length, nullptr, &value_type,
                                   nullptr, nullptr);
  // ERROR_NO_MORE_ITEMS marks an index past the last value.
  if (status != ERROR_SUCCESS) return static_cast<Win32Error>(status);
  name.resize(length);
  if (value_name) *value_name = std::move(name);
  if (type) *type = value_type;
  return kErrorSuccess;
}

Win32Error RegQueryInfoKeyW(const RegistryKey& key, std::uint32_t* sub_key_count,
                            std::uint32_t* max_sub_key_length) {
  // The longest sub-key length excludes the terminating zero, so a buffer for RegEnumKeyExW needs
  // one more character.
  DWORD count = 0;
  DWORD longest = 0;
  LSTATUS status = ::RegQueryInfoKeyW(KeyOf(key), nullptr, nullptr, nullptr, &count, &longest,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<Win32Error>(status);
  if (sub_key_count) *sub_key_count = count;
  if (max_sub_key_length) *max_sub_key_length = longest;
  return kErrorSuccess;
}

// buffer_length counts characters including the terminator; a name too long for it gives
// ERROR_MORE_DATA.
Win32Error RegEnumKeyExW(const RegistryKey& key, std::uint32_t index, std::uint32_t buffer_length,
                         std::wstring* name) {
  std::wstring buffer(buffer_length, L'\0');
  DWORD length = buffer_length;
  LSTATUS status = ::RegEnumKeyExW(KeyOf(key), index, buffer.data(), &length, nullptr, nullptr,
                                   nullptr, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<Win32Error>(status);
  buffer.resize(length);
  if (name) *name = std::move(buffer);
  return kErrorSuccess;
}

Win32Error RegDeleteTreeW(const RegistryKey& key, const std::wstring& sub_key) {
  return static_cast<Win32Error>(::RegDeleteTreeW(KeyOf(key), sub_key.c_str()));
}

// view chooses the 32- or 64-bit registry view; the key is deleted only if it has no sub-keys.
Win32Error RegDeleteKeyExW(const RegistryKey& key, const std::wstring& sub_key,
                           std::uint32_t view) {
  return static_cast<Win32Error>(
      ::RegDeleteKeyExW(KeyOf(key), sub_key.c_str(), static_cast<REGSAM>(view), 0));
}

// Mounts the hive file as HKEY_USERS\name, which requires the backup and restore privileges.
Win32Error RegLoadKeyW(const std::wstring& name, const Path& file) {
  return static_cast<Win32Error>(::RegLoadKeyW(HKEY_USERS, name.c_str(), file.c_str()));
}

// Unmounts HKEY_USERS\name; this fails while any handle into the hive remains open.
Win32Error RegUnLoadKeyW(const std::wstring& name) {
  return static_cast<Win32Error>(::RegUnLoadKeyW(HKEY_USERS, name.c_str()));
}

}  // namespace platform
