#include "platform/windows/windows_platform.hpp"

#include <windows.h>
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace zelvano {

std::optional<std::filesystem::path> roaming_config_root() {
  PWSTR folder = nullptr;
  std::optional<std::filesystem::path> root;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder)) && folder &&
      folder[0] != L'\0')
    root = std::filesystem::path(folder);
  CoTaskMemFree(folder);  // also owed when the call fails
  return root;
}

std::optional<std::wstring> local_data_folder(const std::string& app_id) {
  PWSTR folder = nullptr;
  std::optional<std::wstring> path;
  auto id = utf8_to_utf16(app_id);
  if (id && SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder)) && folder &&
      folder[0] != L'\0')
    path = std::wstring(folder) + L"\\" + *id + L"\\WebView2";
  CoTaskMemFree(folder);
  return path;
}

}  // namespace zelvano
