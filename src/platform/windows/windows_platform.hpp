#pragma once
// The Windows counterparts of the host's platform facilities.
#include "core/http_rules.hpp"
#include "core/result.hpp"
#include "core/setup.hpp"
#include "platform/windows/proxy_env.hpp"
#include "core/token_store.hpp"
#include "core/url_opener.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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
using ShellLaunch = std::function<Result<void>(const std::wstring& url)>;
ShellLaunch shell_execute_launch();
std::shared_ptr<UrlOpener> make_shell_opener(ShellLaunch launch = shell_execute_launch());

// The WinHTTP transport. The server's certificate is checked against the Windows certificate store,
// as Windows users and their administrators expect; there is no extra CA file on Windows.
struct WinHttpClientOptions {
  std::chrono::milliseconds time_limit = kTimeLimit;
  std::size_t max_body_bytes = kMaxAnswerBytes;
  bool allow_plain_http = false;  // only ever set for a loopback origin
};
Result<std::shared_ptr<HttpClient>> make_winhttp_client(const WinHttpClientOptions& options, const ProxyChoice& proxy);
// Proxies from the environment (see proxy_env.hpp), else the system's settings.
ClientFactory winhttp_client_factory(EnvLookup env);
inline constexpr const char* kCaFileRefusedText =
    "ZELVANO_CA_FILE is not used on Windows: the service's certificate is checked against the Windows "
    "certificate store (add a private CA to the user's Trusted Root Certification Authorities instead)";

// The system's words for an error code (from `module`'s message table when it is loaded and has one,
// e.g. L"winhttp.dll"), without the trailing full stop and line break; empty when it has none.
std::string system_message(unsigned long code, const wchar_t* module = nullptr);
// A WinHTTP failure in words: ours for the few a customer meets, else "WinHTTP error N: " and the
// system's words for N from `module` (winhttp.dll's table on Windows).
std::string winhttp_error_text(unsigned long code, const wchar_t* module = L"winhttp.dll");

// Strict conversions; they fail for text that is not valid UTF-8, or units that are not valid UTF-16.
Result<std::wstring> utf8_to_utf16(std::string_view text);
Result<std::string> utf16_to_utf8(std::wstring_view text);

}  // namespace zelvano
