/*
 * Writes, serialises and reads shell shortcut (.lnk) files through the COM ShellLink object. Each
 * call builds its own ShellLinkObject, which initialises COM on the calling thread, creates the
 * link and its IPersistFile interface, and releases all of them when it goes out of scope.
 * SaveShellLinkW and SerializeShellLink put the same four fields in through SetFields. The first
 * saves them to a file and the second to memory through IPersistStream. LoadShellLinkW loads a
 * file and reads each field back through Read into a fixed buffer.
 */
#include <windows.h>
#include <shlguid.h>
#include <objbase.h>
#include <shobjidl.h>

#include <string>
#include <vector>

#include "platform/shell_link.h"
#include "platform/win32/hresult.h"

namespace platform {
namespace {

// The shell link object with its two interfaces, inside a COM apartment of the calling thread.
class ShellLinkObject {
 public:
  // An S_FALSE result from an already initialised thread counts as success, so CoUninitialize
  // balances it. A mode conflict leaves initialised_ false, so the destructor does not
  // uninitialise.
  ShellLinkObject()
      : initialised_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    // result_ holds the first failing HRESULT, and a pointer that was not obtained stays null, so
    // callers check Result() before using Link() or File().
    result_ = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link_));
    if (SUCCEEDED(result_)) {
      result_ = link_->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file_));
    }
  }
  ShellLinkObject(const ShellLinkObject&) = delete;
  ShellLinkObject& operator=(const ShellLinkObject&) = delete;
  // Interfaces are released before CoUninitialize, while COM is still initialised on this thread.
  ~ShellLinkObject() {
    if (file_) file_->Release();
    if (link_) link_->Release();
    if (initialised_) ::CoUninitialize();
  }
  HRESULT Result() const { return result_; }
  IShellLinkW* Link() const { return link_; }
  IPersistFile* File() const { return file_; }

 private:
  bool initialised_;
  HRESULT result_ = E_FAIL;
  IShellLinkW* link_ = nullptr;
  IPersistFile* file_ = nullptr;
};

// One of IShellLinkW's getters into a buffer of the longest path the shell stores.
template <typename Getter>
std::wstring Read(Getter getter) {
  // The buffer holds 32768 wide characters and starts zeroed, so a getter that succeeds without
  // writing, such as GetPath returning S_FALSE, yields an empty string.
  std::vector<wchar_t> buffer(32768, L'\0');
  if (FAILED(getter(buffer.data(), static_cast<int>(buffer.size())))) return {};
  // Forces termination even if the getter filled every slot. A failed getter yields an empty
  // string instead of an error.
  buffer.back() = L'\0';
  return buffer.data();
}

// The fields a saved link carries (their results unchecked: the shell accepts any text).
void SetFields(IShellLinkW* shell_link, const ShellLink& link) {
  shell_link->SetPath(link.target.c_str());
  shell_link->SetArguments(link.arguments.c_str());
  shell_link->SetWorkingDirectory(link.working_directory.c_str());
  shell_link->SetDescription(link.description.c_str());
}

}  // namespace

Win32Error SaveShellLinkW(const Path& link_path, const ShellLink& link) {
  ShellLinkObject object;
  if (FAILED(object.Result())) return win32::ErrorFromHresult(object.Result());
  SetFields(object.Link(), link);
  // The TRUE argument makes the saved file the object's current file; the HRESULT is mapped to a
  // Win32 error.
  return win32::ErrorFromHresult(object.File()->Save(link_path.c_str(), TRUE));
}

Win32Error SerializeShellLink(const ShellLink& link, std::string* bytes) {
  ShellLinkObject object;
  if (FAILED(object.Result())) return win32::ErrorFromHresult(object.Result());
  SetFields(object.Link(), link);
  IPersistStream* persist = nullptr;
  HRESULT result =
      object.Link()->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
  if (FAILED(result)) return win32::ErrorFromHresult(result);
  IStream* stream = nullptr;
  // With TRUE the stream owns its HGLOBAL and frees it on Release, so the bytes are copied out
  // before stream->Release.
  result = ::CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (SUCCEEDED(result)) result = persist->Save(stream, TRUE);
  HGLOBAL memory = nullptr;
  if (SUCCEEDED(result)) result = ::GetHGlobalFromStream(stream, &memory);
  STATSTG stat{};
  // The HGLOBAL can be larger than the data written; cbSize gives the written length. For example,
  // a cbSize of 1200 copies exactly 1200 bytes.
  if (SUCCEEDED(result)) result = stream->Stat(&stat, STATFLAG_NONAME);
  if (SUCCEEDED(result)) {
    const void* data = ::GlobalLock(memory);
    if (data == nullptr) {
      result = HRESULT_FROM_WIN32(::GetLastError());
    } else {
      bytes->assign(static_cast<const char*>(data), static_cast<std::size_t>(stat.cbSize.QuadPart));
      ::GlobalUnlock(memory);
    }
  }
  // The stream is null if CreateStreamOnHGlobal failed. persist is always set by this point,
  // because a failed QueryInterface returned early.
  if (stream) stream->Release();
  persist->Release();
  return win32::ErrorFromHresult(result);
}

Win32Error LoadShellLinkW(const Path& link_path, ShellLink* link) {
  ShellLinkObject object;
  if (FAILED(object.Result())) return win32::ErrorFromHresult(object.Result());
  // The file is opened read-only, and any load failure returns before the output is touched.
  HRESULT result = object.File()->Load(link_path.c_str(), STGM_READ);
  if (FAILED(result)) return win32::ErrorFromHresult(result);
  IShellLinkW* shell_link = object.Link();
  *link = {};
  link->target = Read([&](wchar_t* text, int size) {
    // SLGP_RAWPATH returns the target as stored, without expanding environment variables.
    return shell_link->GetPath(text, size, nullptr, SLGP_RAWPATH);
  });
  link->arguments = Read([&](wchar_t* text, int size) { return shell_link->GetArguments(text, size); });
  link->working_directory =
      Read([&](wchar_t* text, int size) { return shell_link->GetWorkingDirectory(text, size); });
  link->description =
      Read([&](wchar_t* text, int size) { return shell_link->GetDescription(text, size); });
  link->icon_location = Read([&](wchar_t* text, int size) {
    int index = 0;
    // Only the icon path is kept; the icon index is read and discarded.
    return shell_link->GetIconLocation(text, size, &index);
  });
  return kErrorSuccess;
}

}  // namespace platform
