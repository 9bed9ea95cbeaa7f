#pragma once
// The Windows counterparts of the host's platform facilities.
#include "core/setup.hpp"
#include "core/token_store.hpp"
#include "core/url_opener.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelvano {

// The user's roaming application-data folder; none when it cannot be resolved.
std::optional<std::filesystem::path> roaming_config_root();

// The control's own data (cache, storage) for the application: <local app data>\<app id>\WebView2.
std::optional<std::wstring> local_data_folder(const std::string& app_id);

// The Credential Manager: one generic credential per entry, target "<account>.<service>".
std::shared_ptr<TokenStore> make_credential_store();
// The largest secret the Credential Manager keeps (CRED_MAX_CREDENTIAL_BLOB_SIZE on Windows; mingw-w64's
// header has the wrong value and Wine does not enforce it).
inline constexpr std::size_t kCredentialBlobLimit = 2560;  // bytes: 1280 UTF-16 code units

// The shell's default handler for the address. The launch is a parameter so tests need not start a browser.
using ShellLaunch = std::function<std::optional<std::string>(const std::wstring& url)>;
ShellLaunch shell_execute_launch();
std::shared_ptr<UrlOpener> make_shell_opener(ShellLaunch launch = shell_execute_launch());

// Until the Windows HTTP client exists, a client whose every request fails as a network error.
ClientFactory unavailable_client_factory();
inline constexpr const char* kNoHttpClientText = "no HTTP client is available in this Windows build yet";

// Strict conversions; none for text that is not valid UTF-8, or units that are not valid UTF-16.
std::optional<std::wstring> utf8_to_utf16(std::string_view text);
std::optional<std::string> utf16_to_utf8(std::wstring_view text);

}  // namespace zelvano
