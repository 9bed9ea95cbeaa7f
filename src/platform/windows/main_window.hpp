#pragma once
// The program's one Win32 window: class and label "main", sized in logical pixels for the monitor it
// lands on, the executable's icon, a title bar that follows the system's light or dark setting, and
// the UI-thread poster every reply from a worker goes through.
#include "core/bridge.hpp"

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace zelvano {

inline constexpr const wchar_t* kWindowClass = L"main";
inline constexpr int kInnerWidth = 1180, kInnerHeight = 780;  // logical pixels
inline constexpr int kMinInnerWidth = 900, kMinInnerHeight = 600;

class MainWindow final : public UiThreadPoster {
 public:
  MainWindow() = default;
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates and shows the window (system-placed; `show` as the program was started: SW_SHOWDEFAULT).
  // None on success, else the reason.
  std::optional<std::string> create(HINSTANCE instance, int show);
  HWND handle() const { return hwnd_; }

  // Called on the UI thread with the new client rectangle, whenever it changes.
  std::function<void(const RECT&)> on_resize;
  // Called on the UI thread when the window is activated again or gets the keyboard focus: the page
  // takes the focus back, as in Microsoft's own hosts.
  std::function<void()> on_focus;
  // Called on the UI thread when the window moves (the control places its pop-ups by it).
  std::function<void()> on_move;

  // Thread-safe; the task runs on the UI thread from the message loop. Dropped once the window is gone.
  void post(std::function<void()> task) override;

  // Runs the message loop until the window is closed; the WM_QUIT code.
  int run_loop();

  RECT client_rect() const;

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void run_posted();
  void follow_system_theme();

  HWND hwnd_ = nullptr;
  HICON big_icon_ = nullptr, small_icon_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  bool closed_ = false;
};

// Whether the system asks applications for dark colours (HKCU …\Themes\Personalize AppsUseLightTheme = 0).
bool system_prefers_dark();

// The outer window size whose client area is `width` × `height` logical pixels at `dpi`.
SIZE outer_size_for(int width, int height, UINT dpi, DWORD style, DWORD ex_style);

// The window's first outer rectangle, from where the system `placed` it: the 1180×780 logical inner
// size, or as much of it as the monitor's work area holds (never below the 900×600 minimum), moved
// into the work area when an edge would lie outside it.
RECT first_window_rect(POINT placed, const RECT& work, UINT dpi, DWORD style, DWORD ex_style);

}  // namespace zelvano
