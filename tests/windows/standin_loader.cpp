// A stand-in for WebView2Loader.dll, placed beside a copy of the GUI program: it starts the control's
// browser process the way the real loader does (a child that inherits the program's environment), here
// the command in ZELVANO_TEST_BROWSER_COMMAND, and then never answers, so the program waits for it.
#include <windows.h>

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR, void*, void*) {
  wchar_t command[4096];
  DWORD n = GetEnvironmentVariableW(L"ZELVANO_TEST_BROWSER_COMMAND", command, 4096);
  if (n == 0 || n >= 4096) return E_INVALIDARG;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return HRESULT_FROM_WIN32(GetLastError());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return S_OK;
}
