// The Credential Manager store under Wine: the layout an earlier installation wrote, persistence
// across processes, the blob limit, and secrets that are not valid UTF-16.
#include "child_process.hpp"
#include "platform/windows/windows_platform.hpp"

#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <cstring>

namespace zelvano::test {
namespace {

class CredentialStore : public ::testing::Test {
 protected:
  // A service of its own per test, so no test sees another's credential.
  void SetUp() override {
    service = std::string("com.zelvano.clientarea.wine-test.") +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    target = L"session-token." + *utf8_to_utf16(service);
    CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
  }
  void TearDown() override { CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0); }

  std::unique_ptr<TokenEntry> entry() { return std::move(store->open(service, kTokenAccount).value()); }
  // The stored secret, or none when reading fails.
  std::optional<std::string> read(const std::string& account = kTokenAccount) {
    auto secret = std::move(store->open(service, account).value())->read();
    if (!secret) return std::nullopt;
    return *secret;
  }
  // What a second process loads at start-up.
  std::string loaded_elsewhere() {
    auto r = run_child(this_program(), {kReadTokenMode, *utf8_to_utf16(service)});
    EXPECT_EQ(r.status, 0u);
    return r.out;
  }
  static std::string hex(const std::string& bytes) {
    std::string out = "token:";
    char b[3];
    for (unsigned char c : bytes) {
      std::snprintf(b, sizeof(b), "%02x", c);
      out += b;
    }
    return out;
  }
  void plant_blob(const void* bytes, DWORD size) {
    std::wstring user = L"session-token";
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = user.data();
    cred.CredentialBlobSize = size;
    cred.CredentialBlob = static_cast<LPBYTE>(const_cast<void*>(bytes));
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(CredWriteW(&cred, 0));
  }

  std::shared_ptr<TokenStore> store = make_credential_store();
  std::string service;
  std::wstring target;
};

TEST_F(CredentialStore, WritesTheLayoutOfEarlierInstallations) {
  const std::string token = "tök\xF0\x9F\x94\x91";  // "tök" and a key emoji (a surrogate pair)
  ASSERT_TRUE(entry()->write(token));

  PCREDENTIALW cred = nullptr;
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred));
  EXPECT_EQ(cred->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(std::wstring(cred->TargetName), L"session-token." + *utf8_to_utf16(service));
  ASSERT_TRUE(cred->UserName);
  EXPECT_EQ(std::wstring(cred->UserName), L"session-token");
  EXPECT_EQ(cred->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_TRUE(!cred->TargetAlias || cred->TargetAlias[0] == L'\0');
  // UTF-16LE code units, no terminating zero.
  const unsigned char expected[] = {'t', 0, 0xF6, 0, 'k', 0, 0x3D, 0xD8, 0x11, 0xDD};
  ASSERT_EQ(cred->CredentialBlobSize, sizeof(expected));
  EXPECT_EQ(std::memcmp(cred->CredentialBlob, expected, sizeof(expected)), 0);
  CredFree(cred);
}

TEST_F(CredentialStore, StoresReadsBackInASecondProcessReplacesAndDeletes) {
  EXPECT_EQ(loaded_elsewhere(), "none");
  EXPECT_FALSE(read());

  ASSERT_TRUE(entry()->write("first-token"));
  EXPECT_EQ(read(), "first-token");
  EXPECT_EQ(loaded_elsewhere(), hex("first-token"));

  ASSERT_TRUE(entry()->write("şifre-ü"));
  EXPECT_EQ(loaded_elsewhere(), hex("şifre-ü"));
  EXPECT_FALSE(read("other-account"));

  ASSERT_TRUE(entry()->write(""));  // an empty text is a token too
  EXPECT_EQ(read(), "");
  EXPECT_EQ(loaded_elsewhere(), "token:");

  EXPECT_TRUE(entry()->remove());
  EXPECT_EQ(loaded_elsewhere(), "none");
  EXPECT_FALSE(entry()->remove());  // nothing left to delete: a failure the caller ignores
}

TEST_F(CredentialStore, BlobLimitIs1280CodeUnits) {
  ASSERT_TRUE(entry()->write("earlier"));
  struct Case {
    const char* name;
    std::string token;
    bool stored;
  } cases[] = {
      {"1280 ASCII units", std::string(1280, 'a'), true},
      {"1281 ASCII units", std::string(1281, 'a'), false},
      {"640 surrogate pairs",
       [] {
         std::string s;
         for (int i = 0; i < 640; ++i) s += "\xF0\x9F\x94\x91";
         return s;
       }(),
       true},
      {"1279 units and a pair", std::string(1279, 'a') + "\xF0\x9F\x94\x91", false},
      {"1280 two-byte UTF-8 characters",
       [] {
         std::string s;
         for (int i = 0; i < 1280; ++i) s += "\xC3\xBC";
         return s;
       }(),
       true},
  };
  std::string held = "earlier";
  for (const auto& c : cases) {
    EXPECT_EQ(entry()->write(c.token).ok(), c.stored) << c.name;
    if (c.stored) held = c.token;
    EXPECT_EQ(read(), held) << c.name << ": a refused token leaves the stored one";
  }
}

TEST_F(CredentialStore, TooLongTokenHoldsForThisRunAndTheStoredOneComesBackAtTheNextStart) {
  SessionToken token(store, service);
  token.update("short");
  token.update(std::string(1281, 'x'));
  EXPECT_EQ(token.snapshot(), std::string(1281, 'x'));
  EXPECT_EQ(loaded_elsewhere(), hex("short"));
  token.update(std::nullopt);
  EXPECT_FALSE(token.snapshot());
  EXPECT_EQ(loaded_elsewhere(), "none");
}

TEST_F(CredentialStore, InvalidUtf8IsNotWritten) {
  ASSERT_TRUE(entry()->write("kept"));
  for (const char* bad : {"\xff", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
    EXPECT_FALSE(entry()->write(bad)) << "bytes of " << std::strlen(bad);
  EXPECT_EQ(read(), "kept");
}

TEST_F(CredentialStore, SecretThatIsNotUtf16LoadsAsNoToken) {
  const unsigned char odd[] = {'a', 0, 'b'};
  const unsigned char lone_high[] = {'a', 0, 0x3D, 0xD8};
  const unsigned char lone_low[] = {0x11, 0xDD, 'a', 0};
  const unsigned char swapped_pair[] = {0x11, 0xDD, 0x3D, 0xD8};
  struct Case {
    const char* name;
    const unsigned char* bytes;
    DWORD size;
  } cases[] = {{"odd length", odd, sizeof(odd)},
               {"lone high surrogate", lone_high, sizeof(lone_high)},
               {"lone low surrogate", lone_low, sizeof(lone_low)},
               {"pair in the wrong order", swapped_pair, sizeof(swapped_pair)}};
  for (const auto& c : cases) {
    plant_blob(c.bytes, c.size);
    EXPECT_FALSE(read()) << c.name;
    SessionToken token(store, service);
    token.load();
    EXPECT_FALSE(token.snapshot()) << c.name;
    EXPECT_EQ(loaded_elsewhere(), "none") << c.name;
  }
  // The credential stays until the next update replaces it.
  PCREDENTIALW cred = nullptr;
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred));
  CredFree(cred);
  SessionToken token(store, service);
  token.update("fresh");
  EXPECT_EQ(loaded_elsewhere(), hex("fresh"));
}

}  // namespace
}  // namespace zelvano::test
