#include "platform/windows/windows_platform.hpp"

#include <windows.h>
#include <wincred.h>

#include <cstring>

namespace zelvano {
namespace {

// The layout a token stored by an earlier installation was written with: a generic credential whose
// target is "<account>.<service>", user name the account, blob the secret as UTF-16LE with no
// terminating zero, enterprise persistence (it roams with the profile) and an empty alias.
// What failed, with the system's error code (never the secret).
Failure error(const char* what) { return fail(std::string(what) + " (error " + std::to_string(GetLastError()) + ")"); }

class CredentialEntry final : public TokenEntry {
 public:
  CredentialEntry(std::wstring target, std::wstring user) : target_(std::move(target)), user_(std::move(user)) {}

  Result<std::string> read() override {
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &cred)) return error("no credential could be read");
    Result<std::string> secret = fail("the stored secret has an odd number of bytes");
    const DWORD size = cred->CredentialBlobSize;
    if (size % 2 == 0) {
      std::wstring units(size / 2, L'\0');
      if (size) std::memcpy(units.data(), cred->CredentialBlob, size);
      secret = utf16_to_utf8(units);  // an unpaired surrogate gives none
    }
    CredFree(cred);
    return secret;
  }

  Result<void> write(std::string_view token) override {
    auto units = utf8_to_utf16(token);
    if (!units) return fail("the token is " + units.error());
    const std::size_t bytes = units->size() * sizeof(wchar_t);
    if (bytes > kCredentialBlobLimit) return fail("the token is longer than the Credential Manager keeps");

    std::wstring alias;
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target_.data();
    cred.CredentialBlobSize = static_cast<DWORD>(bytes);
    cred.CredentialBlob = bytes ? reinterpret_cast<LPBYTE>(units->data()) : nullptr;
    cred.Persist = CRED_PERSIST_ENTERPRISE;
    cred.TargetAlias = alias.data();
    cred.UserName = user_.data();
    if (!CredWriteW(&cred, 0)) return error("the credential was not written");
    return {};
  }

  Result<void> remove() override {
    if (!CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0)) return error("the credential was not deleted");
    return {};
  }

 private:
  std::wstring target_, user_;
};

class CredentialStore final : public TokenStore {
 public:
  Result<std::unique_ptr<TokenEntry>> open(const std::string& service, const std::string& account) override {
    auto target = utf8_to_utf16(account + "." + service);
    auto user = utf8_to_utf16(account);
    if (!target || !user) return fail("the entry's name is not valid UTF-8");
    return std::unique_ptr<TokenEntry>(std::make_unique<CredentialEntry>(std::move(*target), std::move(*user)));
  }
};

}  // namespace

std::shared_ptr<TokenStore> make_credential_store() { return std::make_shared<CredentialStore>(); }

}  // namespace zelvano
