// The entry point of the GUI program (no console window): the arguments arrive as UTF-16.
#include "platform/windows/app_windows.hpp"
#include "platform/windows/windows_platform.hpp"

#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv && i < argc; ++i) {
    auto utf8 = zelvano::utf16_to_utf8(argv[i]);
    if (!utf8) {
      zelvano::write_line(STD_ERROR_HANDLE, "an argument is not valid Unicode");
      return 2;
    }
    args.push_back(std::move(*utf8));
  }
  LocalFree(argv);
  return zelvano::run_windows_app(args, instance, show, zelvano::loader_environment_factory());
}
