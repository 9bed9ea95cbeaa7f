#include "platform/windows/main_window.hpp"

#include "core/setup.hpp"
#include "platform/windows/windows_platform.hpp"

#include <dwmapi.h>

#include <algorithm>
#include <utility>

namespace zelvano {
namespace {

constexpr UINT kRunPosted = WM_APP + 1;
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;  // title bar, frame, resizable, minimize/maximize/close
constexpr DWORD kExStyle = WS_EX_APPWINDOW;
// DWMWA_USE_IMMERSIVE_DARK_MODE: 20 since Windows 10 20H1, 19 before it; older headers lack both.
constexpr DWORD kDarkModeAttribute = 20, kDarkModeAttributeBefore20H1 = 19;
constexpr int kIconResource = 1;

int scale(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

UINT window_dpi(HWND hwnd) {
  UINT dpi = hwnd ? GetDpiForWindow(hwnd) : 0;
  return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

HICON load_icon(HINSTANCE instance, int metric, UINT dpi) {
  int size = GetSystemMetricsForDpi(metric, dpi);
  return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, size, size, 0));
}

}  // namespace

bool system_prefers_dark() {
  DWORD value = 1, size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return false;
  return value == 0;
}

SIZE outer_size_for(int width, int height, UINT dpi, DWORD style, DWORD ex_style) {
  RECT r{0, 0, scale(width, dpi), scale(height, dpi)};
  AdjustWindowRectExForDpi(&r, style, FALSE, ex_style, dpi);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

RECT first_window_rect(POINT placed, const RECT& work, UINT dpi, DWORD style, DWORD ex_style) {
  SIZE want = outer_size_for(kInnerWidth, kInnerHeight, dpi, style, ex_style);
  SIZE least = outer_size_for(kMinInnerWidth, kMinInnerHeight, dpi, style, ex_style);
  auto fit = [](LONG at, LONG wanted, LONG smallest, LONG lo, LONG hi) {
    LONG size = std::max(smallest, std::min(wanted, hi - lo));
    at = std::min(at, hi - size);
    return std::pair<LONG, LONG>(std::max(at, lo), size);
  };
  auto [x, w] = fit(placed.x, want.cx, least.cx, work.left, work.right);
  auto [y, h] = fit(placed.y, want.cy, least.cy, work.top, work.bottom);
  return RECT{x, y, x + w, y + h};
}

MainWindow::~MainWindow() {
  if (hwnd_) DestroyWindow(hwnd_);
  if (big_icon_) DestroyIcon(big_icon_);
  if (small_icon_) DestroyIcon(small_icon_);
}

std::optional<std::string> MainWindow::create(HINSTANCE instance, int show) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = procedure;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kWindowClass;
  wc.hIcon = load_icon(instance, SM_CXICON, USER_DEFAULT_SCREEN_DPI);
  wc.hIconSm = load_icon(instance, SM_CXSMICON, USER_DEFAULT_SCREEN_DPI);
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return "cannot register the window class (error " + std::to_string(GetLastError()) + ")";

  auto converted = utf8_to_utf16(kProductName);
  std::wstring title = converted ? converted.value() : std::wstring();
  // Placed by the system; sized once the window knows the DPI of the monitor it landed on.
  hwnd_ = CreateWindowExW(kExStyle, kWindowClass, title.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, nullptr, nullptr, instance, this);
  if (!hwnd_) return "cannot create the window (error " + std::to_string(GetLastError()) + ")";

  UINT dpi = window_dpi(hwnd_);
  RECT placed{};
  GetWindowRect(hwnd_, &placed);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  RECT work{0, 0, 1 << 16, 1 << 16};
  if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor)) work = monitor.rcWork;
  RECT first = first_window_rect(POINT{placed.left, placed.top}, work, dpi, kStyle, kExStyle);
  SetWindowPos(hwnd_, nullptr, first.left, first.top, first.right - first.left, first.bottom - first.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  big_icon_ = load_icon(instance, SM_CXICON, dpi);
  small_icon_ = load_icon(instance, SM_CXSMICON, dpi);
  if (big_icon_) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_));
  if (small_icon_) SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
  follow_system_theme();
  ShowWindow(hwnd_, show);
  UpdateWindow(hwnd_);
  SetForegroundWindow(hwnd_);
  return std::nullopt;
}

RECT MainWindow::client_rect() const {
  RECT r{};
  if (hwnd_) GetClientRect(hwnd_, &r);
  return r;
}

void MainWindow::post(std::function<void()> task) {
  HWND target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    posted_.push_back(std::move(task));
    target = hwnd_;
  }
  if (target) PostMessageW(target, kRunPosted, 0, 0);
}

void MainWindow::run_posted() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (posted_.empty()) return;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    task();
  }
}

int MainWindow::run_loop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

void MainWindow::follow_system_theme() {
  BOOL dark = system_prefers_dark() ? TRUE : FALSE;
  if (FAILED(DwmSetWindowAttribute(hwnd_, kDarkModeAttribute, &dark, sizeof(dark))))
    DwmSetWindowAttribute(hwnd_, kDarkModeAttributeBefore20H1, &dark, sizeof(dark));
}

LRESULT CALLBACK MainWindow::procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return self ? self->handle(hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT MainWindow::handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kRunPosted:
      run_posted();
      return 0;
    case WM_GETMINMAXINFO: {
      SIZE min = outer_size_for(kMinInnerWidth, kMinInnerHeight, window_dpi(hwnd), kStyle, kExStyle);
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      info->ptMinTrackSize.x = min.cx;
      info->ptMinTrackSize.y = min.cy;
      return 0;
    }
    case WM_DPICHANGED: {
      // The system suggests the rectangle that keeps the window's logical size on the new monitor.
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE && on_focus) on_focus();
      break;
    case WM_SETFOCUS:
      if (on_focus) on_focus();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (on_move) on_move();
      break;
    case WM_SIZE:
      if (on_resize && wp != SIZE_MINIMIZED) on_resize(client_rect());
      return 0;
    case WM_SETTINGCHANGE:
      if (lp && lstrcmpW(reinterpret_cast<LPCWSTR>(lp), L"ImmersiveColorSet") == 0) follow_system_theme();
      break;
    case WM_DESTROY: {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      posted_.clear();
      hwnd_ = nullptr;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      PostQuitMessage(0);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace zelvano
