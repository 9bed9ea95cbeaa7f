// Looks at the program's windows from another Wine process, as a user or an accessibility tool would:
//   window_probe shrink W H   finds the window of class "main" titled "Zelvano Clientarea", asks it to
//                             take an outer size of W x H and prints "client CWxCH" of what it took
//   window_probe cred-write TARGET SECRET   stores a generic credential (as the program does on sign-in)
//   window_probe cred-present TARGET        exit status 0 when the credential exists
//   window_probe window       waits (up to 10 s) for that window; exit status 0 once it is there
//   window_probe dismiss      waits for the message box the program shows, prints "title: …" and
//                             "text: …" (UTF-8), and presses its OK button
//   window_probe press ID [TEXT]   waits for another program's message box with an enabled button ID
//                             or, with TEXT, for any of its dialogs (an installer's page) with an enabled
//                             button ID labelled TEXT; prints its title and text as dismiss does, and
//                             presses that button
//   window_probe run COMMAND_LINE   runs a command line as the system would run it from the registry
//                             (an uninstall string) and exits with its exit code
//   window_probe hold FILE SECONDS   keeps FILE open, others may read it but not write it; prints
//                             "held" once it has it
//   window_probe close        asks the main window to close, as its close button does
//   window_probe trust-ca PEM adds the PEM's certificate to the current user's ROOT store (how a private
//                             CA is trusted on Windows; Wine asks no question)
//   window_probe record FILE URL   appends URL and a newline to FILE: the desktop's browser in a prefix
//                             where it is registered as the handler of https addresses
#include <windows.h>
#include <wincred.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

HWND wait_for(const wchar_t* cls, const wchar_t* title) {
  for (int i = 0; i < 200; ++i) {
    if (HWND h = FindWindowW(cls, title)) return h;
    Sleep(50);
  }
  return nullptr;
}

std::wstring class_of(HWND h) {
  wchar_t buf[256];
  int n = GetClassNameW(h, buf, 256);
  return std::wstring(buf, static_cast<size_t>(n > 0 ? n : 0));
}

std::wstring text_of(HWND h) {
  wchar_t buf[4096];
  int n = GetWindowTextW(h, buf, 4096);
  return std::wstring(buf, static_cast<size_t>(n > 0 ? n : 0));
}

bool owned_by_program(HWND h) {
  HWND owner = GetWindow(h, GW_OWNER);
  return owner && class_of(owner) == L"main";
}

void print_dialog(HWND box) {
  std::printf("title: %s\n", utf8(text_of(box)).c_str());
  // A message box's text is its static control with the id 0xFFFF.
  std::wstring text = text_of(GetDlgItem(box, 0xFFFF));
  for (auto& c : text)
    if (c == L'\n' || c == L'\r') c = L' ';
  std::printf("text: %s\n", utf8(text).c_str());
  std::fflush(stdout);
}

struct Wanted {
  int id;
  const wchar_t* label;  // nullptr: any
  HWND found;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wcscmp(argv[1], L"shrink") == 0) {
    HWND main = wait_for(L"main", L"Zelvano Clientarea");
    if (!main) return std::puts("no window of class main titled Zelvano Clientarea"), 1;
    SetWindowPos(main, nullptr, 0, 0, _wtoi(argv[2]), _wtoi(argv[3]), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT r{};
    GetClientRect(main, &r);
    std::printf("client %ldx%ld\n", r.right - r.left, r.bottom - r.top);
    return 0;
  }
  if (argc == 2 && std::wcscmp(argv[1], L"window") == 0) return wait_for(L"main", L"Zelvano Clientarea") ? 0 : 1;
  if (argc == 2 && std::wcscmp(argv[1], L"dismiss") == 0) {
    // A shown dialog owned by the program's main window, once its text is in place.
    HWND box = nullptr;
    for (int i = 0; i < 200 && !box; ++i) {
      EnumWindows(
          [](HWND h, LPARAM out) -> BOOL {
            HWND owner = GetWindow(h, GW_OWNER);
            if (class_of(h) == L"#32770" && IsWindowVisible(h) && owner && class_of(owner) == L"main" &&
                !text_of(GetDlgItem(h, 0xFFFF)).empty()) {
              *reinterpret_cast<HWND*>(out) = h;
              return FALSE;
            }
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&box));
      if (!box) Sleep(50);
    }
    if (!box) return std::puts("no message box"), 1;
    print_dialog(box);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return 0;
  }
  if ((argc == 3 || argc == 4) && std::wcscmp(argv[1], L"press") == 0) {
    Wanted wanted{_wtoi(argv[2]), argc == 4 ? argv[3] : nullptr, nullptr};
    for (int i = 0; i < 300 && !wanted.found; ++i) {
      EnumWindows(
          [](HWND h, LPARAM out) -> BOOL {
            auto* w = reinterpret_cast<Wanted*>(out);
            if (class_of(h) != L"#32770" || !IsWindowVisible(h) || owned_by_program(h)) return TRUE;
            HWND button = GetDlgItem(h, w->id);
            if (!button || !IsWindowVisible(button) || !IsWindowEnabled(button)) return TRUE;
            if (w->label ? text_of(button) != w->label : text_of(GetDlgItem(h, 0xFFFF)).empty()) return TRUE;
            w->found = h;
            return FALSE;
          },
          reinterpret_cast<LPARAM>(&wanted));
      if (!wanted.found) Sleep(50);
    }
    if (!wanted.found) return std::puts("no dialog with that button"), 1;
    print_dialog(wanted.found);
    PostMessageW(wanted.found, WM_COMMAND, MAKEWPARAM(wanted.id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(wanted.found, wanted.id)));
    return 0;
  }
  if (argc == 3 && std::wcscmp(argv[1], L"run") == 0) {
    std::wstring line = argv[2];
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return std::puts("cannot start the command line"), 125;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 125;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
  }
  if (argc == 4 && std::wcscmp(argv[1], L"hold") == 0) {
    HANDLE file = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::puts("cannot open the file"), 1;
    std::puts("held");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(_wtoi(argv[3])) * 1000);
    CloseHandle(file);
    return 0;
  }
  if (argc == 4 && std::wcscmp(argv[1], L"cred-write") == 0) {
    std::string secret = utf8(argv[3]);
    CREDENTIALW c{};
    c.Type = CRED_TYPE_GENERIC;
    c.TargetName = argv[2];
    c.CredentialBlobSize = static_cast<DWORD>(secret.size());
    c.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
    c.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return CredWriteW(&c, 0) ? 0 : 1;
  }
  if (argc == 3 && std::wcscmp(argv[1], L"cred-present") == 0) {
    PCREDENTIALW c = nullptr;
    bool present = CredReadW(argv[2], CRED_TYPE_GENERIC, 0, &c) != FALSE;
    if (c) CredFree(c);
    return present ? 0 : 1;
  }
  if (argc == 2 && std::wcscmp(argv[1], L"close") == 0) {
    HWND main = wait_for(L"main", L"Zelvano Clientarea");
    if (!main) return std::puts("no window of class main titled Zelvano Clientarea"), 1;
    PostMessageW(main, WM_CLOSE, 0, 0);
    return 0;
  }
  if (argc == 3 && std::wcscmp(argv[1], L"trust-ca") == 0) {
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream pem;
    pem << in.rdbuf();
    std::string text = pem.str();
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
      return std::puts("not a PEM certificate"), 1;
    std::string der(size, '\0');
    CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                         nullptr, nullptr);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    if (!store) return std::puts("cannot open the ROOT store"), 1;
    BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                               size, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    return ok ? 0 : 1;
  }
  if (argc == 4 && std::wcscmp(argv[1], L"record") == 0) {
    FILE* f = _wfopen(argv[2], L"ab");
    if (!f) return 1;
    std::string line = utf8(argv[3]) + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
    return 0;
  }
  std::fputs(
      "usage: window_probe shrink W H | window | dismiss | press ID [TEXT] | run COMMAND_LINE | hold FILE SECONDS | "
      "close | cred-write TARGET SECRET | cred-present TARGET | trust-ca PEM | record FILE URL\n",
      stderr);
  return 2;
}
