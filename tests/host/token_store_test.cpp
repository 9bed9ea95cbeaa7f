#include "host_fixture.hpp"
#include "platform/linux/linux_platform.hpp"

#include <libsecret/secret.h>

namespace zelvano::test {
namespace {

TEST(TokenStore, FailedWriteKeepsTokenForThisRunOnly) {
  ScriptedServer server([](const Received&) { return json_reply(200, R"({"data":{"token":"new"}})"); });
  TestHost host(server);
  host.hold_token("old");
  host.store->fail_write = true;
  host.call("POST", "auth/login", Json::object());
  EXPECT_EQ(host.state->token.snapshot(), "new");
  // The next start loads what the store still holds.
  HostState restarted(host.store, kAppId);
  restarted.token.load();
  EXPECT_EQ(restarted.token.snapshot(), "old");
}

TEST(TokenStore, FailedDeleteClearsTheFieldButTheNextStartLoadsTheOldToken) {
  ScriptedServer server([](const Received&) { return json_reply(401, "{}"); });
  TestHost host(server);
  host.hold_token("old");
  host.store->fail_remove = true;
  EXPECT_EQ(error_of(host.call("GET", "licenses")).code, "SESSION_EXPIRED");
  EXPECT_FALSE(host.state->token.snapshot());
  HostState restarted(host.store, kAppId);
  restarted.token.load();
  EXPECT_EQ(restarted.token.snapshot(), "old");
}

TEST(TokenStore, UnavailableStoreIsSilent) {
  auto store = std::make_shared<MemoryTokenStore>();
  store->plant(kAppId, kTokenAccount, "stored");
  for (auto* flag : {&store->fail_open, &store->fail_read}) {
    *flag = true;
    SessionToken t(store, kAppId);
    t.load();
    EXPECT_FALSE(t.snapshot());
    t.update("x");
    EXPECT_EQ(t.snapshot(), "x");
    *flag = false;
  }
  SessionToken none(nullptr, kAppId);
  none.load();
  none.update("y");
  EXPECT_EQ(none.snapshot(), "y");
}

// The real Secret Service (the test session runs an unlocked gnome-keyring on a private bus).
bool secret_service_available() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (error) g_error_free(error);
  if (!service) return false;
  g_object_unref(service);
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

TEST(LibsecretStore, StoresReadsReplacesAndDeletes) {
  if (!secret_service_available()) GTEST_SKIP() << "no Secret Service on this bus";
  auto store = make_libsecret_store("com.zelvano.clientarea.libsecret-test");
  const std::string service = "com.zelvano.clientarea.libsecret-test";
  auto opened = store->open(service, kTokenAccount);
  ASSERT_TRUE(opened) << opened.error();
  auto entry = [&] { return std::move(store->open(service, kTokenAccount).value()); };
  auto read = [&](const std::string& account = kTokenAccount) -> std::optional<std::string> {
    auto secret = std::move(store->open(service, account).value())->read();
    if (!secret) return std::nullopt;
    return *secret;
  };
  (void)entry()->remove();
  EXPECT_FALSE(read());
  EXPECT_TRUE(entry()->write("first"));
  EXPECT_EQ(read(), "first");
  EXPECT_TRUE(entry()->write("şifre-ü"));
  EXPECT_EQ(read(), "şifre-ü");
  EXPECT_FALSE(read("other-account"));
  EXPECT_TRUE(entry()->write(""));
  EXPECT_EQ(read(), "");
  EXPECT_TRUE(entry()->remove());
  EXPECT_FALSE(read());
  (void)entry()->remove();  // deleting nothing is harmless
}

}  // namespace
}  // namespace zelvano::test
