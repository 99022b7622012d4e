/*
 * Wraps process, pipe and text-conversion calls so that each returns a Win32Error and hands back
 * owned handles through UniqueHandle or ProcessInformation. CreateProcessW translates a
 * StartupInfo into STARTUPINFOW, and CreatePipe and SetHandleInformation produce the handles it
 * can pass to a child. ListProcesses reads a snapshot of process ids and image names,
 * GetProcessStartTime reports the creation time only of a process that is still running, and
 * OpenProcess and QueryFullProcessImageNameW work from a process id or handle.
 */
#include <windows.h>
#include <tlhelp32.h>

#include <vector>

#include "platform/process.h"

namespace platform {
namespace {

HANDLE HandleOf(RawHandle handle) { return reinterpret_cast<HANDLE>(handle); }
RawHandle RawOf(HANDLE handle) { return reinterpret_cast<RawHandle>(handle); }
// kNoHandle becomes null, so the child receives no handle for that stream.
HANDLE StdHandleOf(RawHandle handle) { return handle == kNoHandle ? nullptr : HandleOf(handle); }

}  // namespace

// With no application name, the first token of command_line names the program; the environment and
// working directory are inherited from this process.
Win32Error CreateProcessW(const std::wstring& command_line, bool inherit_handles,
                          std::uint32_t creation_flags, const StartupInfo& startup,
                          ProcessInformation* information) {
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  // The vector is not a string, so the terminator CreateProcessW needs is added here.
  line.push_back(L'\0');
  STARTUPINFOW info{};
  info.cb = sizeof info;
  if (startup.use_show_window) {
    info.dwFlags |= STARTF_USESHOWWINDOW;
    info.wShowWindow = startup.show_window;
  }
  // The child receives these handles only when inherit_handles is true and the handles themselves
  // are inheritable.
  if (startup.use_std_handles) {
    info.dwFlags |= STARTF_USESTDHANDLES;
    info.hStdInput = StdHandleOf(startup.std_input);
    info.hStdOutput = StdHandleOf(startup.std_output);
    info.hStdError = StdHandleOf(startup.std_error);
  }
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit_handles ? TRUE : FALSE,
                        creation_flags, nullptr, nullptr, &info, &process)) {
    return ::GetLastError();
  }
  // Both handles go to the caller, so the thread handle stays open until information releases it.
  information->process.Reset(RawOf(process.hProcess));
  information->thread.Reset(RawOf(process.hThread));
  information->process_id = process.dwProcessId;
  information->thread_id = process.dwThreadId;
  return kErrorSuccess;
}

Win32Error TerminateProcess(RawHandle process, std::uint32_t exit_code) {
  return ::TerminateProcess(HandleOf(process), exit_code) ? kErrorSuccess : ::GetLastError();
}

Win32Error GetExitCodeProcess(RawHandle process, std::uint32_t* exit_code) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(HandleOf(process), &code)) return ::GetLastError();
  *exit_code = code;
  return kErrorSuccess;
}

// Both ends share one inheritance setting; SetHandleInformation can then clear it on the end this
// process keeps.
Win32Error CreatePipe(bool inheritable, UniqueHandle* read_end, UniqueHandle* write_end) {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.bInheritHandle = inheritable ? TRUE : FALSE;
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &attributes, 0)) return ::GetLastError();
  read_end->Reset(RawOf(read));
  write_end->Reset(RawOf(write));
  return kErrorSuccess;
}

Win32Error SetHandleInformation(RawHandle handle, std::uint32_t mask, std::uint32_t flags) {
  return ::SetHandleInformation(HandleOf(handle), mask, flags) ? kErrorSuccess : ::GetLastError();
}

// Reports the bytes waiting without reading them, so the caller can avoid blocking on ReadFile.
Win32Error PeekNamedPipe(RawHandle pipe, std::uint32_t* bytes_available) {
  DWORD available = 0;
  if (!::PeekNamedPipe(HandleOf(pipe), nullptr, 0, nullptr, &available, nullptr)) {
    return ::GetLastError();
  }
  *bytes_available = available;
  return kErrorSuccess;
}

// A unique value of 0 makes the system choose the number and create the empty file; only the first
// three characters of prefix are used.
Win32Error GetTempFileNameW(const Path& directory, const std::wstring& prefix, Path* file_name) {
  wchar_t name[MAX_PATH + 1] = {};
  if (::GetTempFileNameW(directory.c_str(), prefix.c_str(), 0, name) == 0) return ::GetLastError();
  file_name->assign(name);
  return kErrorSuccess;
}

// Two passes: the first finds the length, the second converts. Empty input returns early and
// yields empty text.
Win32Error OemToWide(const std::string& bytes, std::wstring* text) {
  text->clear();
  if (bytes.empty()) return kErrorSuccess;
  int size = static_cast<int>(bytes.size());
  int length = ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), size, nullptr, 0);
  if (length <= 0) return ::GetLastError();
  std::wstring converted(static_cast<std::size_t>(length), L'\0');
  if (::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), size, converted.data(), length) <= 0) {
    return ::GetLastError();
  }
  *text = std::move(converted);
  return kErrorSuccess;
}

Win32Error ListProcesses(std::vector<ProcessEntry>* entries) {
  entries->clear();
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ::GetLastError();
  PROCESSENTRY32W entry{};
  // Process32FirstW requires dwSize, and it is set again before each following call.
  entry.dwSize = sizeof entry;
  Win32Error error = kErrorSuccess;
  if (!::Process32FirstW(snapshot, &entry)) {
    error = ::GetLastError();
  } else {
    do {
      entries->push_back({entry.th32ProcessID, entry.szExeFile});
      entry.dwSize = sizeof entry;
    } while (::Process32NextW(snapshot, &entry));
    DWORD last = ::GetLastError();
    // ERROR_NO_MORE_FILES is the normal end; entries collected before any other error stay in the
    // vector.
    if (last != ERROR_NO_MORE_FILES) error = last;
  }
  ::CloseHandle(snapshot);
  return error;
}

Win32Error OpenProcess(std::uint32_t access, std::uint32_t process_id, UniqueHandle* process) {
  HANDLE opened = ::OpenProcess(access, FALSE, process_id);
  if (!opened) return ::GetLastError();
  process->Reset(RawOf(opened));
  return kErrorSuccess;
}

// The start time is a FILETIME count of 100-nanosecond intervals, joined from its two 32-bit
// halves.
Win32Error GetProcessStartTime(std::uint32_t process_id, std::uint64_t* start_time) {
  HANDLE opened = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (!opened) return ::GetLastError();
  FILETIME creation{}, exit{}, kernel{}, user{};
  DWORD exit_code = 0;
  Win32Error error = kErrorSuccess;
  if (!::GetProcessTimes(opened, &creation, &exit, &kernel, &user) ||
      !::GetExitCodeProcess(opened, &exit_code)) {
    error = ::GetLastError();
  } else if (exit_code != STILL_ACTIVE) {
    // Someone still holds a handle of an ended process; it runs no more all the same.
    error = ERROR_INVALID_PARAMETER;
  }
  ::CloseHandle(opened);
  if (error != kErrorSuccess) return error;
  *start_time = (static_cast<std::uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
  return kErrorSuccess;
}

Win32Error QueryFullProcessImageNameW(RawHandle process, Path* image_path) {
  // 32768 characters holds the longest extended-length path; size goes in as the capacity and
  // comes back as the length without the terminator.
  std::vector<wchar_t> buffer(32768);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!::QueryFullProcessImageNameW(HandleOf(process), 0, buffer.data(), &size)) {
    return ::GetLastError();
  }
  image_path->assign(buffer.data(), size);
  return kErrorSuccess;
}

}  // namespace platform
