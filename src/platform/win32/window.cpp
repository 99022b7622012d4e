// The wizard's window on Windows: a borderless, topmost popup of 960 x 600 drawn by Dear ImGui over
// Direct3D 11. d3d11.dll and dwmapi.dll are not known DLLs, so their functions are taken from the
// system folder at run time (system_library.h), as the ImGui backends' are.

#include <windows.h>
#include <d3d11.h>
#include <dwmapi.h>

#include <vector>

#include "imgui.h"
#include "imgui_impl_dx11.h"
#include "imgui_impl_win32.h"
#include "platform/win32/system_library.h"
#include "platform/window.h"

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND window, UINT message, WPARAM w,
                                                             LPARAM l);

namespace platform {
namespace {

constexpr wchar_t kWindowClass[] = L"VellmoraInstallerWindow";
constexpr int kAppIconResource = 101;

// Shared by the window procedure, the render loop and the host. A non-zero resize pair means a
// pending swap-chain resize, and client stays null except while the render loop runs.
struct WindowState {
  HWND window = nullptr;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* device_context = nullptr;
  IDXGISwapChain* swap_chain = nullptr;
  ID3D11RenderTargetView* render_target_view = nullptr;
  UINT resize_width = 0;
  UINT resize_height = 0;
  WindowClient* client = nullptr;
};

WindowState g_state;  // the wizard thread's; the window procedure runs on it too

// Nulls the pointer after releasing it, so releasing an object twice, or one that was never
// created, does nothing.
template <typename T>
void Release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// The render-target view takes its own reference to the back buffer, so the buffer obtained here
// is released at once.
bool CreateRenderTarget() {
  ID3D11Texture2D* back_buffer = nullptr;
  if (FAILED(g_state.swap_chain->GetBuffer(0, IID_PPV_ARGS(&back_buffer))) || !back_buffer) return false;
  HRESULT result = g_state.device->CreateRenderTargetView(back_buffer, nullptr, &g_state.render_target_view);
  back_buffer->Release();
  return SUCCEEDED(result);
}

bool CreateDevice(HWND window) {
  auto create = win32::SystemFunction<decltype(&::D3D11CreateDeviceAndSwapChain)>(
      L"d3d11.dll", "D3D11CreateDeviceAndSwapChain");
  if (!create) return false;
  DXGI_SWAP_CHAIN_DESC description{};
  // Two buffers with the discard effect. A width and height of 0 take the size of the window's
  // client area.
  description.BufferCount = 2;
  description.BufferDesc.Width = 0;  // from the window
  description.BufferDesc.Height = 0;
  description.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  description.BufferDesc.RefreshRate.Numerator = 60;
  description.BufferDesc.RefreshRate.Denominator = 1;
  description.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
  description.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  description.OutputWindow = window;
  description.SampleDesc.Count = 1;
  description.Windowed = TRUE;
  description.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  // Tries feature level 11_0, then 10_0, so hardware limited to Direct3D 10 still works.
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
  D3D_FEATURE_LEVEL obtained{};
  HRESULT result = create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 2, D3D11_SDK_VERSION,
                          &description, &g_state.swap_chain, &g_state.device, &obtained,
                          &g_state.device_context);
  if (result == DXGI_ERROR_UNSUPPORTED) {  // no hardware driver: the WARP software rasteriser
    result = create(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, levels, 2, D3D11_SDK_VERSION,
                    &description, &g_state.swap_chain, &g_state.device, &obtained,
                    &g_state.device_context);
  }
  // After a partial failure the caller's ReleaseDevice frees whatever was created.
  if (FAILED(result)) return false;
  return CreateRenderTarget();
}

void ReleaseDevice() {
  Release(g_state.render_target_view);
  Release(g_state.swap_chain);
  Release(g_state.device_context);
  Release(g_state.device);
}

LRESULT WINAPI InstallerWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  // ImGui sees every message first; its return value is ignored so the switch below still handles
  // each one.
  ImGui_ImplWin32_WndProcHandler(window, message, w, l);
  switch (message) {
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      // A minimised window reports a 0 x 0 size, which must not become a zero-sized swap chain, so
      // the last real size is kept.
      if (w != SIZE_MINIMIZED) {
        // Only recorded here; the render loop resizes the buffers before its next frame.
        g_state.resize_width = LOWORD(l);
        g_state.resize_height = HIWORD(l);
      }
      return 0;
    case WM_CLOSE:
      // Closing while an operation runs is impossible: button, taskbar and Alt+F4 alike.
      if (!g_state.client || g_state.client->MayClose()) ::DestroyWindow(window);
      return 0;
    case WM_MOUSEACTIVATE:
      // Activates the window on a click, so the first click on an inactive window reaches the UI.
      return MA_ACTIVATE;
    case WM_SYSCOMMAND:
      // The low four bits of the command are used by the system, so they are masked off before
      // comparing.
      if ((w & 0xFFF0) == SC_KEYMENU) return 0;  // Alt opens no window menu
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, w, l);
}

class Win32WindowHost : public WindowHost {
 public:
  ~Win32WindowHost() override {
    for (ID3D11ShaderResourceView* view : textures_) view->Release();
  }
  RawWindow Handle() override { return reinterpret_cast<RawWindow>(g_state.window); }
  void PostCloseRequest() override { ::PostMessageW(g_state.window, WM_CLOSE, 0, 0); }
  void Minimise() override { ::ShowWindow(g_state.window, SW_MINIMIZE); }
  ScreenPoint WindowTopLeft() override {
    RECT rect{};
    ::GetWindowRect(g_state.window, &rect);
    return {rect.left, rect.top};
  }
  ScreenPoint CursorPosition() override {
    POINT point{};
    ::GetCursorPos(&point);
    return {point.x, point.y};
  }
  void MoveTo(ScreenPoint top_left) override {
    ::SetWindowPos(g_state.window, nullptr, top_left.x, top_left.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Returns the shader-resource view's address as the texture id, or 0 on any failure. The host
  // owns each view until it is destroyed. The row pitch is four bytes per RGBA pixel, so a width
  // of 64 gives 256.
  std::uint64_t CreateTexture(const RgbaImage& image) override {
    if (!g_state.device || image.width <= 0 || image.height <= 0 || !image.pixels) return 0;
    D3D11_TEXTURE2D_DESC description{};
    description.Width = static_cast<UINT>(image.width);
    description.Height = static_cast<UINT>(image.height);
    description.MipLevels = 1;
    description.ArraySize = 1;
    description.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    description.SampleDesc.Count = 1;
    description.Usage = D3D11_USAGE_DEFAULT;
    description.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA data{};
    data.pSysMem = image.pixels;
    data.SysMemPitch = description.Width * 4;
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(g_state.device->CreateTexture2D(&description, &data, &texture)) || !texture) return 0;
    D3D11_SHADER_RESOURCE_VIEW_DESC view_description{};
    view_description.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    view_description.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    view_description.Texture2D.MipLevels = 1;
    ID3D11ShaderResourceView* view = nullptr;
    HRESULT result = g_state.device->CreateShaderResourceView(texture, &view_description, &view);
    // The view holds its own reference to the texture, so the local reference is dropped.
    texture->Release();
    if (FAILED(result) || !view) return 0;
    textures_.push_back(view);
    return reinterpret_cast<std::uint64_t>(view);
  }

 private:
  std::vector<ID3D11ShaderResourceView*> textures_;
};

POINT CentredPosition() {
  RECT area{};
  // The work area leaves out the taskbar. If it cannot be read, the whole primary screen is used.
  if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
    area = {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  }
  const ScreenPoint origin =
      CentredWindowOrigin(area.left, area.top, area.right - area.left, area.bottom - area.top);
  return {origin.x, origin.y};
}

void ExtendFrameAndFlush(HWND window) {
  auto extend = win32::SystemFunction<decltype(&::DwmExtendFrameIntoClientArea)>(
      L"dwmapi.dll", "DwmExtendFrameIntoClientArea");
  auto flush = win32::SystemFunction<decltype(&::DwmFlush)>(L"dwmapi.dll", "DwmFlush");
  // Margins of -1 extend the frame over the whole client area.
  const MARGINS margins = {-1, -1, -1, -1};  // transparent pixels (the corners) show the desktop
  if (extend) extend(window, &margins);
  ::ShowWindow(window, SW_SHOWDEFAULT);
  ::UpdateWindow(window);
  ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Waits for the compositor to present the next frame, so the first frame has been shown before
  // the render loop takes over.
  if (flush) flush();
}

}  // namespace

bool RunWizardWindow(WindowClient& client) {
  using SetAwareness = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  // Resolved at run time because older systems lack this function. It has to be set before any
  // window is created to apply to them.
  if (auto set_awareness = win32::SystemFunction<SetAwareness>(L"user32.dll",
                                                               "SetProcessDpiAwarenessContext")) {
    set_awareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  }
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  HICON icon = ::LoadIconW(instance, MAKEINTRESOURCEW(kAppIconResource));
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_CLASSDC;
  window_class.lpfnWndProc = InstallerWindowProc;
  window_class.hInstance = instance;
  window_class.hIcon = icon;
  window_class.hIconSm = icon;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kWindowClass;
  ::RegisterClassExW(&window_class);

  const POINT position = CentredPosition();
  // The state is reset before CreateWindowExW because the window procedure already runs during
  // creation. With client null, a close request then destroys the window directly.
  g_state = WindowState{};
  g_state.window = ::CreateWindowExW(0, kWindowClass, L"Vellmora Installer", WS_POPUP, position.x,
                                     position.y, kWizardWindowWidth, kWizardWindowHeight, nullptr,
                                     nullptr, instance, nullptr);
  // Destroys the window, unregisters the class and frees the icon. It runs on every exit path
  // after creation was attempted.
  auto tear_down_window = [&] {
    if (g_state.window && ::IsWindow(g_state.window)) ::DestroyWindow(g_state.window);
    g_state.window = nullptr;
    ::UnregisterClassW(kWindowClass, instance);
    if (icon) ::DestroyIcon(icon);
  };
  if (!g_state.window) {
    tear_down_window();
    return false;
  }
  ::SendMessageW(g_state.window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  ::SendMessageW(g_state.window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  // A failed device setup releases any partly created objects before the window is torn down.
  if (!CreateDevice(g_state.window)) {
    ReleaseDevice();
    tear_down_window();
    return false;
  }

  {
    // The host lives in this block, so its textures are released before ReleaseDevice frees the
    // device that made them.
    Win32WindowHost host;
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    ImGui_ImplWin32_Init(g_state.window);
    ImGui_ImplDX11_Init(g_state.device, g_state.device_context);
    // Start runs before the client is stored in g_state, so until the loop begins, WM_CLOSE
    // destroys the window without asking MayClose.
    client.Start(host);  // fonts and the three images
    ExtendFrameAndFlush(g_state.window);
    g_state.client = &client;

    for (bool done = false; !done;) {
      MSG message;
      // Drains every queued message before drawing. WM_QUIT, posted from WM_DESTROY, ends the loop
      // without drawing another frame.
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
        if (message.message == WM_QUIT) done = true;
      }
      if (done) break;
      if (g_state.resize_width != 0 && g_state.resize_height != 0) {
        // DXGI refuses ResizeBuffers while a view of the old buffers exists, so the view is
        // released first and made again afterwards. Zero and DXGI_FORMAT_UNKNOWN keep the buffer
        // count and format.
        Release(g_state.render_target_view);
        g_state.swap_chain->ResizeBuffers(0, g_state.resize_width, g_state.resize_height,
                                          DXGI_FORMAT_UNKNOWN, 0);
        g_state.resize_width = g_state.resize_height = 0;
        CreateRenderTarget();
      }
      ImGui_ImplDX11_NewFrame();
      ImGui_ImplWin32_NewFrame();
      ImGui::NewFrame();
      client.Frame(host);
      ImGui::Render();
      // A clear colour of all zeros leaves untouched pixels transparent.
      const float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      g_state.device_context->OMSetRenderTargets(1, &g_state.render_target_view, nullptr);
      g_state.device_context->ClearRenderTargetView(g_state.render_target_view, clear);
      ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData());
      // A sync interval of 1 waits for vertical blank, which paces the loop to the display.
      g_state.swap_chain->Present(1, 0);
    }
    // The client is cleared before ImGui shuts down, so no later message reaches it.
    g_state.client = nullptr;
    ImGui_ImplDX11_Shutdown();
    ImGui_ImplWin32_Shutdown();
    ImGui::DestroyContext();
  }  // the textures go with the host
  ReleaseDevice();
  tear_down_window();
  return true;
}

int MessageBoxW(RawWindow owner, const std::wstring& text, const std::wstring& caption,
                std::uint32_t type) {
  // Returns the id of the button pressed, or 0 if the box could not be shown.
  return ::MessageBoxW(reinterpret_cast<HWND>(owner), text.c_str(), caption.c_str(), type);
}

}  // namespace platform
