/*
 * Wraps the Service Control Manager calls used to inspect, stop, reconfigure, start and delete a
 * service. OpenSCManagerW and OpenServiceW hand their handles to ServiceHandle objects through
 * Adopt. The Close specialisation releases those handles with CloseServiceHandle, and HandleOf
 * turns them back into SC_HANDLE for the other calls. A service handle comes from OpenServiceW on
 * an already opened manager handle, so the manager is opened first. Each function that returns
 * Win32Error gives kErrorSuccess or the code of the call that failed.
 */
#include <windows.h>

#include <vector>

#include "platform/services.h"

namespace platform {
namespace {

// ServiceHandle keeps the SC_HANDLE as an integer; this casts it back for the API.
SC_HANDLE HandleOf(const ServiceHandle& handle) {
  return reinterpret_cast<SC_HANDLE>(handle.Get());
}

Win32Error LastError() { return static_cast<Win32Error>(::GetLastError()); }

}  // namespace

// Zero marks an empty handle. Resetting to zero makes a second Close, or a later destructor, do
// nothing.
template <>
void OwnedHandle<ServiceHandleKind>::Close() {
  if (handle_ != 0) ::CloseServiceHandle(reinterpret_cast<SC_HANDLE>(handle_));
  handle_ = 0;
}

Win32Error OpenSCManagerW(std::uint32_t access, ServiceHandle* manager) {
  // Null machine and database names select the local computer and its active services database.
  SC_HANDLE opened = ::OpenSCManagerW(nullptr, nullptr, access);
  if (!opened) return LastError();
  manager->Adopt(reinterpret_cast<std::intptr_t>(opened));
  return kErrorSuccess;
}

Win32Error OpenServiceW(const ServiceHandle& manager, const std::wstring& name,
                        std::uint32_t access, ServiceHandle* service) {
  SC_HANDLE opened = ::OpenServiceW(HandleOf(manager), name.c_str(), access);
  if (!opened) return LastError();
  service->Adopt(reinterpret_cast<std::intptr_t>(opened));
  return kErrorSuccess;
}

// Uses the two-call pattern: first it asks for the size, then it queries again into a buffer of
// exactly that many bytes.
Win32Error QueryServiceConfigW(const ServiceHandle& service, ServiceConfig* config) {
  DWORD needed = 0;
  // A zero-sized query is expected to fail with ERROR_INSUFFICIENT_BUFFER and report the size
  // needed. If it succeeds instead, the result is kErrorInvalidParameter.
  if (::QueryServiceConfigW(HandleOf(service), nullptr, 0, &needed)) return kErrorInvalidParameter;
  Win32Error error = LastError();
  // A configuration is never smaller than its fixed part.
  if (error != ERROR_INSUFFICIENT_BUFFER || needed < sizeof(QUERY_SERVICE_CONFIGW)) return error;
  // The string pointers in the configuration point inside this buffer, so the binary path is
  // copied out before the buffer is freed on return.
  std::vector<std::uint8_t> buffer(needed);
  auto* info = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!::QueryServiceConfigW(HandleOf(service), info, needed, &needed)) return LastError();
  config->service_type = info->dwServiceType;
  config->start_type = info->dwStartType;
  config->binary_path_name = info->lpBinaryPathName ? info->lpBinaryPathName : L"";
  return kErrorSuccess;
}

Win32Error QueryServiceStatusEx(const ServiceHandle& service, std::uint32_t* current_state) {
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  // Only the current state, such as SERVICE_RUNNING, is kept from the SERVICE_STATUS_PROCESS.
  if (!::QueryServiceStatusEx(HandleOf(service), SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&status), sizeof(status), &needed)) {
    return LastError();
  }
  *current_state = status.dwCurrentState;
  return kErrorSuccess;
}

Win32Error ControlServiceStop(const ServiceHandle& service) {
  SERVICE_STATUS status = {};
  // The status ControlService fills in is discarded; the state can be read later with
  // QueryServiceStatusEx.
  if (!::ControlService(HandleOf(service), SERVICE_CONTROL_STOP, &status)) return LastError();
  return kErrorSuccess;
}

Win32Error ChangeServiceStartType(const ServiceHandle& service, std::uint32_t start_type) {
  // SERVICE_NO_CHANGE and the null strings leave every setting except the start type as it was.
  if (!::ChangeServiceConfigW(HandleOf(service), SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
    return LastError();
  }
  return kErrorSuccess;
}

Win32Error StartServiceW(const ServiceHandle& service) {
  if (!::StartServiceW(HandleOf(service), 0, nullptr)) return LastError();
  return kErrorSuccess;
}

Win32Error DeleteService(const ServiceHandle& service) {
  // DeleteService only marks the service for deletion; the system removes it once every handle to
  // it is closed.
  if (!::DeleteService(HandleOf(service))) return LastError();
  return kErrorSuccess;
}

}  // namespace platform
