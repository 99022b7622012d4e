/*
 * Wraps the Windows SID and account APIs so that callers work with Sid byte vectors rather than
 * PSIDs. Memory that Windows allocates is held by a unique_ptr with LocalFreeDeleter until its
 * contents are copied out. Each incoming Sid passes through View, which turns a vector that is not
 * exactly one valid SID into kErrorInvalidSid before any other API sees it. Token and account
 * queries use two calls: one learns the size, a buffer is allocated, and the second call fills it.
 */
#include <windows.h>

#include <lm.h>
#include <sddl.h>

#include <memory>

#include "platform/accounts.h"
#include "platform/win32/system_library.h"

namespace platform {
namespace {

// A SID that Windows allocated, freed with LocalFree.
struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

Sid CopyOf(PSID sid) {
  const auto* first = static_cast<const std::uint8_t*>(sid);
  // GetLengthSid gives the SID's own byte count, so the copy holds exactly the SID and nothing
  // after it.
  return Sid{std::vector<std::uint8_t>(first, first + ::GetLengthSid(sid))};
}

// The caller's bytes as a SID Windows accepts; null when they are not one.
PSID View(const Sid& sid) {
  PSID view = const_cast<std::uint8_t*>(sid.bytes.data());
  // A vector shorter than 8 bytes is refused before Windows reads it. A valid SID followed by
  // extra bytes is refused as well, because its length must equal the vector's size.
  if (sid.bytes.size() < 8 || !::IsValidSid(view) || ::GetLengthSid(view) != sid.bytes.size()) {
    return nullptr;
  }
  return view;
}

}  // namespace

Win32Error ConvertStringSidToSidW(const std::wstring& text, Sid* sid) {
  PSID converted = nullptr;
  if (!::ConvertStringSidToSidW(text.c_str(), &converted)) return ::GetLastError();
  std::unique_ptr<void, LocalFreeDeleter> owned(converted);
  *sid = CopyOf(converted);
  return kErrorSuccess;
}

Win32Error ConvertSidToStringSidW(const Sid& sid, std::wstring* text) {
  PSID view = View(sid);
  if (!view) return kErrorInvalidSid;
  LPWSTR converted = nullptr;
  if (!::ConvertSidToStringSidW(view, &converted)) return ::GetLastError();
  std::unique_ptr<void, LocalFreeDeleter> owned(converted);
  *text = converted;
  return kErrorSuccess;
}

namespace {

Win32Error UserOfToken(HANDLE token, Sid* user) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const Win32Error error = ::GetLastError();
    // A failure that left no last error is still reported as a failure, never as success.
    return error == kErrorSuccess ? kErrorInsufficientBuffer : error;
  }
  *user = CopyOf(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
  return kErrorSuccess;
}

}  // namespace

Win32Error GetTokenUser(Sid* user) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return ::GetLastError();
  const Win32Error error = UserOfToken(token, user);
  ::CloseHandle(token);
  return error;
}

Win32Error GetTokenUserOf(const UniqueHandle& token, Sid* user) {
  return UserOfToken(reinterpret_cast<HANDLE>(token.Get()), user);
}

Win32Error CheckTokenMembership(const Sid& group, bool* is_member) {
  PSID view = View(group);
  if (!view) return kErrorInvalidSid;
  BOOL member = FALSE;
  if (!::CheckTokenMembership(nullptr, view, &member)) return ::GetLastError();
  *is_member = member != FALSE;
  return kErrorSuccess;
}

Win32Error LookupAccountSidW(const Sid& sid, std::wstring* name, std::wstring* domain) {
  PSID view = View(sid);
  if (!view) return kErrorInvalidSid;
  DWORD name_size = 0;
  DWORD domain_size = 0;
  SID_NAME_USE use = SidTypeUnknown;
  // With null buffers this call must fail with ERROR_INSUFFICIENT_BUFFER; any other error, such as
  // an unmapped SID, is returned unchanged.
  if (::LookupAccountSidW(nullptr, view, nullptr, &name_size, nullptr, &domain_size, &use)) {
    return kErrorInvalidParameter;  // an answer that needs no buffer cannot be
  }
  Win32Error error = ::GetLastError();
  if (error != kErrorInsufficientBuffer) return error;
  std::wstring name_buffer(name_size, L'\0');
  std::wstring domain_buffer(domain_size, L'\0');
  if (!::LookupAccountSidW(nullptr, view, name_buffer.data(), &name_size, domain_buffer.data(),
                           &domain_size, &use)) {
    return ::GetLastError();
  }
  // The second call reports the lengths without their terminators.
  name_buffer.resize(name_size);
  domain_buffer.resize(domain_size);
  *name = std::move(name_buffer);
  *domain = std::move(domain_buffer);
  return kErrorSuccess;
}

Win32Error NetLocalGroupAddMembers(const std::wstring& group_name, const Sid& member) {
  PSID view = View(member);
  if (!view) return kErrorInvalidSid;
  // netapi32 is not a known DLL.
  auto add = win32::SystemFunction<decltype(&::NetLocalGroupAddMembers)>(L"netapi32.dll",
                                                                         "NetLocalGroupAddMembers");
  if (!add) {
    const Win32Error error = ::GetLastError();
    // A function that could not be found but left no last error still reports kErrorNotSupported.
    return error != kErrorSuccess ? error : kErrorNotSupported;
  }
  LOCALGROUP_MEMBERS_INFO_0 entry{};
  entry.lgrmi0_sid = view;
  // The null server means the local machine, and level 0 entries carry only a SID; one entry is
  // passed, and the NET_API_STATUS is returned unchanged.
  return add(nullptr, group_name.c_str(), 0, reinterpret_cast<LPBYTE>(&entry), 1);
}

}  // namespace platform
