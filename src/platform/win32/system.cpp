/*
 * Thin wrappers that turn Windows calls into the platform layer's own types: process and thread
 * ids, local time, tick count, sleep, system boot time, GUID creation and parsing, debug output
 * and the unhandled exception filter. The filter lives in an atomic global. A fixed trampoline is
 * what Windows calls, and it converts the exception record into ExceptionDetails before passing it
 * on. The boot time comes from NtQuerySystemInformation, resolved from ntdll once per process.
 */
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstddef>

#include "platform/system.h"
#include "platform/win32/hresult.h"

namespace platform {
namespace {

// Atomic so the thread that installs the filter and a crashing thread that reads it need no lock.
std::atomic<UnhandledExceptionFilter> g_exception_filter{nullptr};

LONG WINAPI ExceptionFilterTrampoline(EXCEPTION_POINTERS* pointers) {
  UnhandledExceptionFilter filter = g_exception_filter.load();
  if (!filter) return EXCEPTION_CONTINUE_SEARCH;
  ExceptionDetails details;
  // If the pointers or the record are missing, the filter gets default details with has_record
  // still false.
  if (pointers && pointers->ExceptionRecord) {
    details.has_record = true;
    details.code = pointers->ExceptionRecord->ExceptionCode;
    details.address = pointers->ExceptionRecord->ExceptionAddress;
  }
  return filter(details);
}

// Copies field by field so that Guid's layout need not match GUID's.
Guid FromGuid(const GUID& system) {
  Guid guid;
  guid.data1 = system.Data1;
  guid.data2 = system.Data2;
  guid.data3 = system.Data3;
  for (int i = 0; i < 8; ++i) guid.data4[i] = system.Data4[i];
  return guid;
}

}  // namespace

std::uint32_t GetCurrentProcessId() { return ::GetCurrentProcessId(); }

std::uint32_t GetCurrentThreadId() { return ::GetCurrentThreadId(); }

SystemTime GetLocalTime() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  SystemTime time;
  time.year = now.wYear;
  time.month = now.wMonth;
  time.day_of_week = now.wDayOfWeek;
  time.day = now.wDay;
  time.hour = now.wHour;
  time.minute = now.wMinute;
  time.second = now.wSecond;
  time.milliseconds = now.wMilliseconds;
  return time;
}

std::uint64_t GetTickCount64() { return ::GetTickCount64(); }

void Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

Win32Error QuerySystemBootTime(std::uint64_t* boot_time) {
  // SYSTEM_TIMEOFDAY_INFORMATION, which the SDK headers leave opaque.
  struct TimeOfDay {
    LARGE_INTEGER boot_time;
    LARGE_INTEGER current_time;
    LARGE_INTEGER time_zone_bias;
    ULONG time_zone_id;
    ULONG reserved;
    ULONGLONG boot_time_bias;  // what setting the clock added to boot_time
    ULONGLONG sleep_time_bias;
  };
  constexpr ULONG kSystemTimeOfDayInformation = 3;
  using QueryFunction = LONG(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
  // A function-local static is initialised once, in a thread-safe way. ntdll is loaded in every
  // process, so GetModuleHandleW suffices and nothing has to be freed.
  static const auto query = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<QueryFunction>(reinterpret_cast<void*>(
                       ::GetProcAddress(ntdll, "NtQuerySystemInformation")))
                 : nullptr;
  }();
  // The null check comes after the static initialisation, so the lookup runs on the first call
  // whatever the argument.
  if (!boot_time) return kErrorInvalidParameter;
  if (!query) return ERROR_PROC_NOT_FOUND;
  TimeOfDay time{};
  ULONG size = 0;
  // A negative NTSTATUS means failure. The returned size must reach at least the offset of
  // sleep_time_bias, 40 bytes, so that boot_time_bias was filled in.
  if (query(kSystemTimeOfDayInformation, &time, sizeof time, &size) < 0 ||
      size < offsetof(TimeOfDay, sleep_time_bias)) {
    return kErrorNotSupported;
  }
  *boot_time = static_cast<std::uint64_t>(time.boot_time.QuadPart) - time.boot_time_bias;
  return kErrorSuccess;
}

Win32Error CoCreateGuid(Guid* guid) {
  GUID created{};
  HRESULT result = ::CoCreateGuid(&created);
  if (FAILED(result)) return win32::ErrorFromHresult(result);
  *guid = FromGuid(created);
  return kErrorSuccess;
}

Win32Error CLSIDFromString(const std::wstring& text, Guid* guid) {
  CLSID parsed{};
  HRESULT result = ::CLSIDFromString(text.c_str(), &parsed);
  if (FAILED(result)) return win32::ErrorFromHresult(result);
  *guid = FromGuid(parsed);
  return kErrorSuccess;
}

void OutputDebugStringA(const std::string& text) { ::OutputDebugStringA(text.c_str()); }

void SetUnhandledExceptionFilter(UnhandledExceptionFilter filter) {
  // The filter is stored before the trampoline is installed, so the trampoline never runs without
  // a filter to read. A null filter uninstalls it.
  g_exception_filter.store(filter);
  ::SetUnhandledExceptionFilter(filter ? ExceptionFilterTrampoline : nullptr);
}

}  // namespace platform
